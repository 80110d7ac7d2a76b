// A stand-in for the Prism scripts that starts as it is told, for the tests of the harness that
// waits for them (tests/support/prism.hpp): node prism-standin.cjs HOW [SECONDS]
//   busy SECONDS   works without a word for that long, then says it is ready
//   idle           says nothing and does nothing, ever
//   exit           says why it cannot start and ends
// Once ready it speaks the settle protocol of prism-serve.cjs; the end of its input ends it.
'use strict';

const readline = require('node:readline');

const [how, seconds] = process.argv.slice(2);
const write = (line) => process.stdout.write(`${line}\n`);

function serve() {
  write('prism-standin: ready on http://127.0.0.1:9');
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    const [command, id] = line.trim().split(/\s+/);
    if (command === 'settle' && id)
      write(`settled ${id}`);
  });
}

process.stdin.on('close', () => process.exit(0));
if (how === 'busy') {
  // As Prism reading a large description: the processor busy, nothing printed.
  const until = Date.now() + Number(seconds) * 1000;
  while (Date.now() < until) {
    // Busy on purpose.
  }
  serve();
} else if (how === 'idle') {
  process.stdin.resume();
} else {
  write('prism-standin: cannot read the description');
  process.exit(1);
}
