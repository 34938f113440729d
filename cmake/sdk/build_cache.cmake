# build_cache_value(<build folder> <name> <variable>): the value of cache entry <name> in
# another build folder's CMakeCache.txt (empty when it has none), for scripts that take
# files and tools from a build of another preset (the 64-bit DLLs of the Windows SDK).
function(build_cache_value dir name variable)
  set(value "")
  if(EXISTS ${dir}/CMakeCache.txt)
    file(STRINGS ${dir}/CMakeCache.txt line REGEX "^${name}:[A-Z]+=")
    string(REGEX REPLACE "^[^=]*=" "" value "${line}")
  endif()
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()
