// A C# host made of the P/Invoke block of docs/USING_THE_SDK.md (compiled beside this
// file, unchanged) and nothing else of wahkern: plays a mono 32-bit float WAV through the
// funk preset, 256 frames a call as wahwah does, with the variant it names or the
// processor's default, and compares the result bit for bit with the file wahwah process
// wrote from the same input.
//   mono process_file.exe LIBDIR IN.wav WAHWAH.wav [VARIANT]
// Prints the variant and the samples compared; exit status 1 at the first difference.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

static class ProcessFile {
    const int FramesPerCall = 256;

    // The samples and rate of a mono 32-bit float WAV (format 3, or extensible with it).
    static float[] ReadFloatWav(string path, out int rate) {
        byte[] b = File.ReadAllBytes(path);
        if (b.Length < 12 || Encoding.ASCII.GetString(b, 0, 4) != "RIFF" || Encoding.ASCII.GetString(b, 8, 4) != "WAVE")
            throw new InvalidDataException(path + ": not a WAV file");
        rate = 0;
        int format = 0, channels = 0, bits = 0;
        for (int at = 12; at + 8 <= b.Length;) {
            string id = Encoding.ASCII.GetString(b, at, 4);
            int size = BitConverter.ToInt32(b, at + 4), body = at + 8;
            if (id == "fmt ") {
                format = BitConverter.ToUInt16(b, body);
                channels = BitConverter.ToUInt16(b, body + 2);
                rate = BitConverter.ToInt32(b, body + 4);
                bits = BitConverter.ToUInt16(b, body + 14);
                if (format == 0xFFFE) format = BitConverter.ToUInt16(b, body + 24);
            } else if (id == "data") {
                if (format != 3 || channels != 1 || bits != 32 || body + size > b.Length)
                    throw new InvalidDataException(path + ": not a whole mono 32-bit float WAV (format " + format + ", "
                                                   + channels + " channels, " + bits + " bits)");
                float[] samples = new float[size / 4];
                Buffer.BlockCopy(b, body, samples, 0, samples.Length * 4);
                return samples;
            }
            at = body + size + (size & 1);
        }
        throw new InvalidDataException(path + ": no data chunk");
    }

    static void Check(int status, StringBuilder message, string what) {
        if (status != Wahkern.Ok) throw new InvalidOperationException(what + " failed (" + status + "): " + message);
    }

    static int Main(string[] args) {
        if (args.Length < 3) {
            Console.Error.WriteLine("usage: process_file.exe LIBDIR IN.wav WAHWAH.wav [VARIANT]");
            return 2;
        }
        int rate, wahwahRate;
        float[] input = ReadFloatWav(args[1], out rate);
        float[] wahwah = ReadFloatWav(args[2], out wahwahRate);

        var message = new StringBuilder(256);
        var size = (UIntPtr)256;
        WahkernSettings settings;
        Check(Wahkern.wahkern_preset_settings("funk", out settings, message, size), message, "wahkern_preset_settings");
        settings.sample_rate = rate;
        float[] coefficients = new float[31];
        double fitCents;
        Check(Wahkern.wahkern_design_mono(ref settings, coefficients, out fitCents, message, size), message,
              "wahkern_design_mono");

        string variant = args.Length > 3 ? args[3] : Wahkern.DefaultVariant();
        WahkernVariant loaded;
        Check(Wahkern.wahkern_variant_open(variant, Wahkern.ReleaseCurrent, args[0], out loaded, message, size), message,
              "wahkern_variant_open");
        WahkernProcess mono = Wahkern.Mono(loaded);

        float[] state = new float[21];
        float[] output = new float[input.Length];
        GCHandle pinnedIn = GCHandle.Alloc(input, GCHandleType.Pinned);
        GCHandle pinnedOut = GCHandle.Alloc(output, GCHandleType.Pinned);
        try {
            var ins = new PortBuffer[] { new PortBuffer { stride = 1, valid = 1 } };
            var outs = new PortBuffer[] { new PortBuffer { stride = 1, valid = 1 } };
            for (int at = 0; at < input.Length; at += FramesPerCall) {
                int frames = Math.Min(FramesPerCall, input.Length - at);
                ins[0].data = IntPtr.Add(pinnedIn.AddrOfPinnedObject(), 4 * at);
                outs[0].data = IntPtr.Add(pinnedOut.AddrOfPinnedObject(), 4 * at);
                mono(ins, 1, frames, outs, 1, 0, coefficients, state);
            }
        } finally {
            pinnedIn.Free();
            pinnedOut.Free();
        }
        Wahkern.wahkern_variant_close(ref loaded);

        if (wahwah.Length != output.Length || wahwahRate != rate) {
            Console.Error.WriteLine("wahwah wrote " + wahwah.Length + " samples at " + wahwahRate + " Hz, this host "
                                    + output.Length + " at " + rate + " Hz");
            return 1;
        }
        int[] ours = new int[output.Length], theirs = new int[wahwah.Length];
        Buffer.BlockCopy(output, 0, ours, 0, 4 * output.Length);
        Buffer.BlockCopy(wahwah, 0, theirs, 0, 4 * wahwah.Length);
        for (int k = 0; k < ours.Length; ++k) {
            if (ours[k] != theirs[k]) {
                Console.Error.WriteLine(variant + ": sample " + k + " is " + output[k].ToString("R") + " (0x"
                                        + ours[k].ToString("x8") + "), wahwah wrote " + wahwah[k].ToString("R") + " (0x"
                                        + theirs[k].ToString("x8") + ")");
                return 1;
            }
        }
        Console.WriteLine(variant + ": " + ours.Length + " samples, bit for bit wahwah's");
        return 0;
    }
}
