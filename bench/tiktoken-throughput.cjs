// The npm tiktoken package (WASM) on the same files and with the same output as tavrel-tokens:
// "<count> <path>" per file, then with --repeat "THROUGHPUT <MB/s>".
// Usage: node bench/tiktoken-throughput.cjs --encoding NAME [--repeat N] FILE...
const fs = require("fs");
const path = require("path");
const { get_encoding } = require(path.join(__dirname, "../tests/peers/node_modules/tiktoken"));

const args = process.argv.slice(2);
let name = "";
let repeat = 0;
const files = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--encoding") name = args[++i];
  else if (args[i] === "--repeat") repeat = Number(args[++i]);
  else files.push(args[i]);
}
const encoder = get_encoding(name);
const texts = files.map((f) => fs.readFileSync(f, "utf8"));
const bytes = files.reduce((sum, f) => sum + fs.statSync(f).size, 0);
const out = [];
// Special-token texts count as ordinary text, as in tavrel.
texts.forEach((t, i) => out.push(`${encoder.encode(t, [], []).length} ${files[i]}`));
if (repeat > 0) {
  let sink = 0;
  const start = process.hrtime.bigint();
  for (let r = 0; r < repeat; r++) for (const t of texts) sink += encoder.encode(t, [], []).length;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (sink === 0) console.error("nothing counted");
  out.push(`THROUGHPUT ${((bytes * repeat) / seconds / 1e6).toFixed(2)}`);
}
encoder.free();
console.log(out.join("\n"));
