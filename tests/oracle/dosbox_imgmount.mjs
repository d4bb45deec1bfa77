// Mounts IMAGE in DOSBox-X (the "emulators" package, WebAssembly) as hard disk 2 (BIOS drive
// 80h) with IMGMOUNT and no -size, as one mounts an image to boot it, runs PROBE.COM, and
// writes what IMGMOUNT and the probe printed to OUT.
// Usage: node dosbox_imgmount.mjs MODULES_DIR PROBE.COM IMAGE OUT
import fs from "fs";
import path from "path";
import { createRequire } from "module";

const [modules, probe, image, out] = process.argv.slice(2);
const require = createRequire(path.join(modules, "x.js"));
const pkg = require("emulators");
const emulators = pkg.emulators ?? globalThis.emulators ?? pkg;
emulators.pathPrefix = path.join(modules, "emulators", "dist") + "/";

const conf = ["[cpu]", "core=normal", "cycles=max", "[autoexec]", "mount c .", "c:",
  "imgmount 2 disk.img -fs none >OUT.TXT", "probe.com >>OUT.TXT", "echo oracle-done", ""].join("\n");
const ci = await emulators.dosboxXNode([
  { dosboxConf: conf, jsdosConf: { version: "8" } },
  // A copy: a small file's Buffer may be a view into a shared pool, which the package would
  // pass on from the pool's start.
  { path: "probe.com", contents: new Uint8Array(fs.readFileSync(probe)) },
  { path: "disk.img", contents: fs.readFileSync(image) },
]);
let done = false;
ci.events().onStdout((message) => {
  if (message.includes("oracle-done")) done = true;
});
for (let i = 0; i < 1000 && !done; ++i) await new Promise((resolve) => setTimeout(resolve, 100));
if (done) fs.writeFileSync(out, Buffer.from(await ci.fsReadFile("OUT.TXT")));
else console.error("dosbox_imgmount: no end within 100 s");
try {
  await ci.exit();
} catch (error) {
  console.error(`dosbox_imgmount: the emulator did not end cleanly: ${error}`);
}
process.exit(done ? 0 : 1);
