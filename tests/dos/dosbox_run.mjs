// Runs pivlorn.com once in DOSBox-X (the "emulators" package, WebAssembly) with hard disk
// images mounted as drives 2, 3, ... (BIOS drives 80h, 81h, ...), and writes what the
// program wrote to standard output to OUT and its exit code to OUT.code.
// Usage: node dosbox_run.mjs MODULES_DIR PIVLORN.COM OUT "TAIL" IMAGE:C:H:S...
import fs from "fs";
import path from "path";
import { createRequire } from "module";

const [modules, com, out, tail, ...disks] = process.argv.slice(2);
const require = createRequire(path.join(modules, "x.js"));
const pkg = require("emulators");
const emulators = pkg.emulators ?? globalThis.emulators ?? pkg;
emulators.pathPrefix = path.join(modules, "emulators", "dist") + "/";

const mounts = disks.map((disk, i) => {
  const [image, c, h, s] = disk.split(":");
  return { name: `disk${i}.img`, image, line: `imgmount ${2 + i} disk${i}.img -size 512,${s},${h},${c} -t hdd` };
});
const conf = ["[cpu]", "core=normal", "cycles=max", "[autoexec]", "mount c .", "c:",
  ...mounts.map((m) => m.line), "run.bat", ""].join("\n");
// The shell has no %ERRORLEVEL%: the exit code is found by testing every value, and printed
// on the console, which the emulator passes on line by line.
const bat = ["@echo off", `pivlorn.com ${tail} >OUT.TXT`,
  ...Array.from({ length: 256 }, (_, n) => `if errorlevel ${n} if not errorlevel ${n + 1} echo pivlorn-exit ${n}`),
  ""].join("\r\n");

const ci = await emulators.dosboxXNode([
  { dosboxConf: conf, jsdosConf: { version: "8" } },
  { path: "pivlorn.com", contents: fs.readFileSync(com) },
  { path: "run.bat", contents: new TextEncoder().encode(bat) },
  ...mounts.map((m) => ({ path: m.name, contents: fs.readFileSync(m.image) })),
]);
let code = null;
ci.events().onStdout((message) => {
  const found = /pivlorn-exit (\d+)/.exec(message);
  if (found) code = found[1];
});
for (let i = 0; i < 600 && code === null; ++i) await new Promise((resolve) => setTimeout(resolve, 100));
const done = code !== null;
if (done) {
  fs.writeFileSync(out, Buffer.from(await ci.fsReadFile("OUT.TXT")));
  fs.writeFileSync(out + ".code", code + "\n");
}
await ci.exit();
process.exit(done ? 0 : 1);
