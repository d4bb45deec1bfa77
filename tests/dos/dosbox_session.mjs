// One DOSBox-X session (the npm package "emulators": DOSBox-X built to WebAssembly, under Node)
// for the tests of pivlorn.com, described by a JSON file:
//   conf     the lines of the dosbox.conf sections; the session then mounts the folder of the
//            files as C: and runs RUN.BAT
//   files    [{path, from}] host files, [{path, text}] texts (LF becomes CR LF) put in that folder
//   steps    in order: {await: TEXT} until the console has shown TEXT (after what an earlier
//            await found), {sleep: MS}, {keys: [CODE...], gap: MS} key presses,
//            {chord: [MODIFIER, CODE]} a key pressed with a modifier held, {shot: NAME} the
//            screen as it is now
//   done     the console text that ends the session (RUN.BAT echoes it last)
//   read     [{path, to}] files of the folder copied out at the end (those that exist)
//   crops    [{shot, rect: [x, y, w, h], to}] the RGBA bytes of a rectangle of a shot ("final":
//            the screen at the end) written to a file, row after row
//   result   a JSON file: {done, console, shots: {NAME: [width, height]}}
// Key codes are those of the package (GLFW's): 257 Enter, 256 ESC, 264 down, 265 up, letters
// their capital's code, 341 left Ctrl, 284 Pause (Break with Ctrl).
// Exit code 0 when the session reached `done`, 1 when not (the test tries once more then).
import fs from "fs";
import path from "path";
import { createRequire } from "module";

const [modules, planFile] = process.argv.slice(2);
const plan = JSON.parse(fs.readFileSync(planFile, "utf8"));
const require = createRequire(path.join(modules, "x.js"));
const pkg = require("emulators");
const emulators = pkg.emulators ?? globalThis.emulators ?? pkg;
emulators.pathPrefix = path.join(modules, "emulators", "dist") + "/";
// The package's screenshot builds an ImageData, which Node lacks.
globalThis.ImageData ??= class {
  constructor(data, width, height) {
    Object.assign(this, { data, width, height });
  }
};

// Each file in a buffer of its own: a small Buffer from readFileSync is a view into a shared
// pool, and the package sends the whole underlying buffer.
const bytes = (file) =>
  file.from !== undefined ? new Uint8Array(fs.readFileSync(file.from))
                          : new TextEncoder().encode(file.text.replace(/\r?\n/g, "\r\n"));
const conf = [...plan.conf, "[autoexec]", "mount c .", "c:", "run.bat", ""].join("\n");
const ci = await emulators.dosboxXNode([
  { dosboxConf: conf, jsdosConf: { version: "8" } },
  ...plan.files.map((file) => ({ path: file.path, contents: bytes(file) })),
]);

let console_ = "";
let searchFrom = 0;
ci.events().onStdout((message) => { console_ += message; });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const deadline = Date.now() + (plan.timeoutMs ?? 60000);
const waitFor = async (text) => {
  for (;;) {
    const at = console_.indexOf(text, searchFrom);
    if (at >= 0) {
      searchFrom = at + text.length;
      return true;
    }
    if (Date.now() > deadline) return false;
    await sleep(20);
  }
};

const shots = {};
const shoot = async () => {
  const image = await ci.screenshot();
  return { width: image.width, height: image.height, data: image.data };
};
let done = true;
for (const step of plan.steps ?? []) {
  if (step.await !== undefined) done = await waitFor(step.await);
  else if (step.sleep !== undefined) await sleep(step.sleep);
  else if (step.keys !== undefined) {
    for (const key of step.keys) {
      ci.simulateKeyPress(key);
      await sleep(step.gap ?? 150);
    }
  } else if (step.chord !== undefined) {
    ci.sendKeyEvent(step.chord[0], true);
    await sleep(50);
    ci.simulateKeyPress(step.chord[1]);
    await sleep(50);
    ci.sendKeyEvent(step.chord[0], false);
  } else if (step.shot !== undefined) shots[step.shot] = await shoot();
  if (!done) break;
}
done = done && await waitFor(plan.done);
if (done) {
  await sleep(200);  // the last lines reach the screen
  shots.final = await shoot();
  for (const file of plan.read ?? []) {
    try {
      fs.writeFileSync(file.to, await ci.fsReadFile(file.path));
    } catch {
      // a file the session did not write stays missing
    }
  }
}

const result = { done, console: console_, shots: {} };
for (const [name, shot] of Object.entries(shots)) result.shots[name] = [shot.width, shot.height];
for (const crop of plan.crops ?? []) {
  const shot = shots[crop.shot];
  const [x, y, w, h] = crop.rect;
  if (!shot || x + w > shot.width || y + h > shot.height) continue;
  const rows = [];
  for (let row = y; row < y + h; ++row)
    rows.push(shot.data.subarray((row * shot.width + x) * 4, (row * shot.width + x + w) * 4));
  fs.writeFileSync(crop.to, Buffer.concat(rows.map((r) => Buffer.from(r))));
}
if (plan.result) fs.writeFileSync(plan.result, JSON.stringify(result, null, 1));
await ci.exit();
process.exit(done ? 0 : 1);
