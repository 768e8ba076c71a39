// The peers of the IL writer: reads and writes an assembly with Mono.Cecil
// or dnlib (preserving every table row and heap offset) a number of times
// and prints the mean milliseconds of one read plus write.
using System;
using System.Diagnostics;
using System.IO;

static class IlPeer
{
    static void Once(string peer, string path)
    {
        var output = new MemoryStream();
        if (peer == "cecil")
        {
            using (var assembly = Mono.Cecil.AssemblyDefinition.ReadAssembly(path))
                assembly.Write(output);
        }
        else
        {
            using (var module = dnlib.DotNet.ModuleDefMD.Load(path))
            {
                var options = new dnlib.DotNet.Writer.ModuleWriterOptions(module);
                options.MetaDataOptions.Flags |= dnlib.DotNet.Writer.MetaDataFlags.PreserveAll;
                options.Logger = dnlib.DotNet.DummyLogger.NoThrowInstance;
                module.Write(output, options);
            }
        }
    }

    static int Main(string[] args)
    {
        string peer = args[0], path = args[1];
        int runs = int.Parse(args[2]);
        Once(peer, path);  // warm up the JIT
        var watch = Stopwatch.StartNew();
        for (int i = 0; i < runs; i++) Once(peer, path);
        Console.WriteLine((watch.Elapsed.TotalMilliseconds / runs).ToString(System.Globalization.CultureInfo.InvariantCulture));
        return 0;
    }
}
