// The Node.js half of the URL benchmark: the same corpus through the built-in WHATWG `URL`,
// `new URL(input, base)` and a read of `href` per entry. Prints one JSON object.
//
// usage: node node_bench.js CORPUS
'use strict';
const fs = require('fs');

const entries = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length)
  .map((line) => {
    const tab = line.indexOf('\t');
    return tab < 0 ? [line, undefined] : [line.slice(0, tab), line.slice(tab + 1)];
  });

function pass() {
  let hrefBytes = 0;
  let failures = 0;
  for (const [input, base] of entries) {
    try {
      hrefBytes += new URL(input, base).href.length;
    } catch {
      failures += 1;
    }
  }
  return { hrefBytes, failures };
}

for (let i = 0; i < 5; i += 1) pass(); // let the JIT settle
// Wall time per pass (median) and process CPU time over all timed passes, so that a busy machine
// can be told apart from a slow parser.
const times = [];
let last;
const cpuStart = process.cpuUsage();
const deadline = process.hrtime.bigint() + 3_000_000_000n;
while (times.length < 5 || process.hrtime.bigint() < deadline) {
  const start = process.hrtime.bigint();
  last = pass();
  times.push(Number(process.hrtime.bigint() - start));
}
const cpu = process.cpuUsage(cpuStart);
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(JSON.stringify({
  urls: entries.length,
  passes: times.length,
  ns_per_url: median / entries.length,
  cpu_ns_per_url: ((cpu.user + cpu.system) * 1000) / (times.length * entries.length),
  failures: last.failures,
  href_bytes: last.hrefBytes,
  node: process.version,
}));
