# gdb script: stops in GuitarWahWahMproc, steps to the first division of the frame loop
# and prints MXCSR there, i.e. the environment the call computes under.
import gdb
gdb.execute("set breakpoint pending on")
gdb.execute("break GuitarWahWahMproc")
gdb.execute("run")
for i in range(400):
    gdb.execute("stepi", to_string=True)
    insn = gdb.execute("x/i $pc", to_string=True)
    if "divsd" in insn:
        break
mx = int(gdb.parse_and_eval("$mxcsr"))
print("DURING 0x%04X" % mx)
gdb.execute("continue")
