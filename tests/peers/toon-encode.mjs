// The reference TOON encoder on one document: node toon-encode.mjs [decode] < input
//
// Without an argument: reads JSON and prints encode(value) with the encoder's default options,
// which are the program's fixed ones (comma delimiter, two spaces, no key folding), with no final
// line break. With "decode": reads TOON and prints the value as compact JSON.
import { decode, encode } from '@toon-format/toon';

let text = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => { text += chunk; });
process.stdin.on('end', () => {
  if (process.argv[2] === 'decode')
    process.stdout.write(JSON.stringify(decode(text)));
  else
    process.stdout.write(encode(JSON.parse(text)));
});
