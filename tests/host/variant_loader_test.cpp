// The loader's checks on the file it is about to load, through the C++ loader (by
// variant and folder, and by path) and the C interface alike: what is refused, with
// which reason, in one line naming the file once; and the export reader against the
// lists the libraries are built to.
#include <wahkern/host/library_exports.h>
#include <wahkern/host/variant_loader.h>
#include <wahkern/wahkern_designer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace wahkern {
namespace {

namespace fs = std::filesystem;

// A fresh folder, removed afterwards.
class Folder {
public:
    // The random number keeps folders of the same name apart within a run. Nothing here seeds
    // std::rand(), so the numbers repeat from run to run, and a leftover folder has to be cleared
    // before use.
    explicit Folder(const std::string& name)
        : path_(fs::temp_directory_path() / ("wahkern-loader-test-" + name + "-" + std::to_string(std::rand())))
    {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Folder()
    {
        // The overload with an error code does not throw, which matters in a destructor, where an
        // escaping exception would end the program. Removal can fail on Windows while a library in
        // the folder is still loaded.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads the whole file unchanged; without the binary flag Windows would translate line ends. A
// file that cannot be opened gives an empty result, so callers must check for that.
std::vector<unsigned char> bytes_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Counts matches that do not overlap, as each search resumes behind the last match. The part must
// not be empty, or the search would never advance.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Opened once and kept until the program ends; the tests use its file as the genuine library to
// copy or cut short.
const LoadedVariant& real_variant()
{
    static const LoadedVariant v = LoadedVariant::open("generic", WAHKERN_TEST_VARIANT_DIR);
    return v;
}

TEST(LibraryExports, EachBuiltVariantExportsItsReleasesList)
{
    // These two counts also appear in the message expected for the planted library in bad_files(),
    // so a change to a release's list has to be made in both places.
    EXPECT_EQ(release_exports(Release::current).size(), 63u);
    EXPECT_EQ(release_exports(Release::older).size(), 2u);
    for (const auto& name : variant_names()) {
        SCOPED_TRACE(name);
        const LoadedVariant v = LoadedVariant::open(name, WAHKERN_TEST_VARIANT_DIR);
        // Reads the file the loader says it opened, so the export list checked belongs to that
        // very library.
        const auto image = bytes_of(v.file());
        ASSERT_FALSE(image.empty()) << v.file();
        EXPECT_EQ(export_names(exported_symbols(image.data(), image.size())), release_exports(Release::current));
    }
}

// One thing that is not a variant library: how to put it at a given path, and the words that both
// loaders and the C interface must use to refuse it.
struct BadFile {
    const char* what;
    std::function<void(const fs::path&)> make;  // what to put at this path
    std::string reason;                         // said in the message
};

std::vector<BadFile> bad_files()
{
    std::vector<BadFile> rows = {
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "a directory, not a library file"},
        {"an empty file", [](const fs::path& p) { write_bytes(p, {}); }, "an empty file, not a library"},
        {"a text file",
         [](const fs::path& p) {
             write_bytes(p, {'h', 'e', 'l', 'l', 'o', '\n'});
         },
         "not a library: not an ELF or PE file"},
        {"the first half of a variant library",
         [](const fs::path& p) {
             auto image = bytes_of(real_variant().file());
             // The beginning is intact, so the file still looks like a library at first sight, and
             // the reader has to notice that what follows is cut off.
             image.resize(image.size() / 2);
             write_bytes(p, image);
         },
         "not a library: a truncated"},
        {"a library with a variant's entry points and more",
         [](const fs::path& p) { fs::copy_file(WAHKERN_TEST_PLANTED, p); },
         "not a wahkern variant library: it exports 3 names, not the 63 of the current release or the 2 of the older "
         "one (exports planted_library)"},
    };
#ifndef _WIN32
    // Opening a FIFO to read normally waits for a writer, so a loader that opened the file before
    // looking at its type would hang here.
    rows.push_back(
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "a FIFO, not a library file"});
    // The link has to be followed for the check to see the device it points to.
    rows.push_back({"a link to a character device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
                    "a character device, not a library file"});
#endif
    return rows;
}

TEST(VariantLoader, RefusesWhatIsNoVariantLibraryBeforeLoadingItSayingWhatItIs)
{
    const std::string variant = "generic";
    const std::string file = variant_library_file(variant);
    for (const BadFile& row : bad_files()) {
        SCOPED_TRACE(row.what);
        // A new folder for each row, because they all use the same file name.
        Folder folder("bad");
        // The bad file carries the name the loader looks for, so it is found and refused for what
        // it is, not reported as missing.
        const fs::path path = folder.path() / file;
        row.make(path);
        const std::string shown = fs::absolute(path).string();

        std::string cpp_message;
        try {
            LoadedVariant::open(variant, folder.path().string());
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            cpp_message = e.what();
        }
        EXPECT_NE(cpp_message.find(row.reason), std::string::npos) << cpp_message;
        // The path must be named once, not again by each layer that passes the error on.
        EXPECT_EQ(occurrences(cpp_message, shown), 1u) << cpp_message;
        EXPECT_EQ(cpp_message.find('\n'), std::string::npos) << cpp_message;

        try {
            LoadedVariant::open_path(path.string());
            ADD_FAILURE() << "loaded by path";
        } catch (const std::runtime_error& e) {
            // Opening by path has its own beginning, but from the reason onwards the text must
            // equal the first message.
            EXPECT_EQ(std::string(e.what()),
                      "cannot load " + shown + ": " + cpp_message.substr(cpp_message.find(row.reason)))
                << e.what();
        }

        wahkern_variant loaded{};
        char message[1024];
        EXPECT_EQ(wahkern_variant_open(variant.c_str(), WAHKERN_RELEASE_CURRENT, folder.path().string().c_str(),
                                       &loaded, message, sizeof message),
                  WAHKERN_LOAD_FAILED);
        // The C interface must give the same text in full, so the buffer above has to be large
        // enough for a long temporary path.
        EXPECT_EQ(std::string(message), cpp_message);
        // After a failure there is no handle, and so nothing for the caller to close.
        EXPECT_EQ(loaded.handle, nullptr);
    }
}

TEST(VariantLoader, OpensByPathOnlyThatFileAndSaysWhichFileItLoaded)
{
    EXPECT_THROW(LoadedVariant::open_path(""), std::runtime_error);

    // A name without a folder is a file in the current folder, not one found on a search
    // path: a copy under another name loads from here, the bare variant file name does not.
    Folder folder("by-path");
    // The name differs from the variant's own, which shows that opening by path does not depend on
    // what the file is called.
    const fs::path copy = folder.path() / "copied-variant.lib";
    fs::copy_file(real_variant().file(), copy);
    const fs::path before = fs::current_path();
    // The current folder belongs to the whole process. Exceptions are caught below so that it is
    // always set back before the checks run.
    fs::current_path(folder.path());
    std::string loaded_file, refused;
    try {
        loaded_file = LoadedVariant::open_path("copied-variant.lib").file();
        // This call must throw, as the folder holds only the renamed copy. If it found the library
        // elsewhere, the refusal text would stay empty and the last check on it would fail.
        LoadedVariant::open_path(variant_library_file(real_variant().name()));
    } catch (const std::runtime_error& e) {
        refused = e.what();
    }
    fs::current_path(before);
    // Compares the files themselves, not the spelling of their paths, which may differ through
    // links in the temporary folder.
    EXPECT_TRUE(fs::equivalent(loaded_file, copy)) << loaded_file;
    // The current folder has changed back since the load, so a relative path would no longer lead
    // to the file.
    EXPECT_TRUE(fs::path(loaded_file).is_absolute()) << loaded_file;
    EXPECT_NE(refused.find("no such file"), std::string::npos) << refused;

    // Folders are UTF-8 on every platform (on Windows the loader goes through UTF-16):
    // a folder named in letters of three scripts outside any one code page.
    {
        // Declared before the variant opened from it, so the folder is removed only after that
        // object has been destroyed.
        Folder outer("utf8");
        // The letters are given as UTF-8 bytes, so the name does not depend on how the compiler
        // reads this source file.
        const std::string name = "B\xc3\xbchne-\xc3\xb1-\xe9\x9f\xb3";  // Bühne-ñ-音
        // u8path() states that the bytes are UTF-8; a path made from a plain string on Windows
        // would be read in the system's code page.
        const fs::path folder = outer.path() / fs::u8path(name);
        fs::create_directory(folder);
        fs::copy_file(real_variant().file(), folder / variant_library_file("generic"));
        // Joined as plain text to hand the loader the UTF-8 bytes themselves, without a conversion
        // through a path.
        const std::string utf8_folder = outer.path().string() + "/" + name;
        const LoadedVariant v = LoadedVariant::open("generic", utf8_folder);
        EXPECT_NE(v.file().find(name), std::string::npos) << v.file();
        EXPECT_TRUE(fs::equivalent(fs::u8path(v.file()), folder / variant_library_file("generic")));
        wahkern_variant loaded{};
        char message[1024];
        ASSERT_EQ(wahkern_variant_open("generic", WAHKERN_RELEASE_CURRENT, utf8_folder.c_str(), &loaded, message,
                                       sizeof message),
                  WAHKERN_OK)
            << message;
        // Both interfaces must report the same spelling of the file, not merely the same file.
        EXPECT_EQ(std::string(loaded.file), v.file());
        wahkern_variant_close(&loaded);
    }

    // By variant: file() is the full path of the file in the folder named.
    EXPECT_TRUE(fs::equivalent(real_variant().file(),
                               fs::path(WAHKERN_TEST_VARIANT_DIR) / variant_library_file(real_variant().name())));
    EXPECT_TRUE(fs::path(real_variant().file()).is_absolute());
}

}  // namespace
}  // namespace wahkern
