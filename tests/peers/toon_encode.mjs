// Encodes JSON values with the npm TOON encoder (@toon-format/toon, default options) for the
// comparison tests and the encoder benchmark.
//   node toon_encode.mjs            stdin: a JSON array of values; stdout: a JSON array of texts
//   node toon_encode.mjs --time N   stdin: one JSON value; stdout: its text, then on stderr
//                                   "MICROS <median of N encodings>"
import { encode } from '@toon-format/toon';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const input = JSON.parse(Buffer.concat(chunks).toString('utf8'));

const timeAt = process.argv.indexOf('--time');
if (timeAt >= 0) {
  const runs = Number(process.argv[timeAt + 1] ?? '5');
  let text = '';
  const micros = [];
  for (let i = 0; i < runs; i += 1) {
    const start = process.hrtime.bigint();
    text = encode(input);
    micros.push(Number(process.hrtime.bigint() - start) / 1000);
  }
  micros.sort((a, b) => a - b);
  process.stdout.write(text);
  process.stderr.write(`MICROS ${micros[Math.floor(micros.length / 2)]}\n`);
} else {
  process.stdout.write(JSON.stringify(input.map((value) => encode(value))));
}
