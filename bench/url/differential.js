// Differential check: corvelle-tool url against Node's built-in WHATWG URL on a few hundred
// inputs (hand-picked awkward ones plus deterministic random combinations of URL pieces).
// Prints each disagreement and a summary line; exits 1 when any input disagrees.
//
// Node's URL follows the URL Standard as its bundled parser knew it, so a disagreement is a
// lead, not a verdict: the conformance data in tests/data/wpt-url decides (see knownDifference).
//
// usage: node differential.js PATH/TO/corvelle-tool [COUNT]
'use strict';
const { spawnSync } = require('child_process');

const tool = process.argv[2];
const count = Number(process.argv[3] || 400);
const KEYS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash', 'origin'];

// Why a disagreement is expected, or null. Node 20's parser predates parts of the conformance
// data: ASCII hosts with "xn--" labels pass as written, "^" joined the path percent-encode set,
// UTS #46 gained Unicode 15.1 mapping changes, and an opaque path encodes a space that ends it. It also resolves relative references against
// a base with an opaque path (about:blank), which the URL Standard refuses, and keeps a first
// file path segment like "a:b" on "..", as if it were a drive letter.
function knownDifference(input, base, expected, actual) {
  if (/xn--/i.test(input)) return 'ASCII xn-- host passes as written';
  if (/[\u1E9E\u04C0\u2183\u180E\u206A-\u206F]/.test(input)) return 'Unicode 15.1 IDNA mapping';
  if (input.includes('^') && actual !== 'failure' && expected !== 'failure' &&
      actual.href === expected.href.replaceAll('^', '%5E')) {
    return '"^" is in the path percent-encode set';
  }
  if (actual !== 'failure' && expected !== 'failure' && expected.protocol === 'file:' &&
      /^\/[a-zA-Z]:[^/]/.test(expected.pathname) && /(^|[/\\])(\.|%2e){2}([/\\?#]|$)/i.test(input)) {
    return 'a first file segment like "a:b" is no drive letter, so ".." removes it';
  }
  if (actual !== 'failure' && expected !== 'failure' &&
      actual.href === expected.href.replace(/ ([?#])/, '%20$1')) {
    return 'an opaque path keeps a space before "?" or "#" as %20';
  }
  if (base !== undefined && actual === 'failure' && expected !== 'failure' &&
      !new URL(base).pathname.startsWith('/') && expected.protocol === new URL(base).protocol) {
    return 'relative reference against an opaque-path base';
  }
  return null;
}

const handPicked = [
  ['https://corvelle.app/app'], ['https://www.corvelle.app/'], ['HTTPS://CORVELLE.APP:443/'],
  ['https://corvelle.app:8443/x'], ['https://user:pw@corvelle.app/'], ['https://corvelle.app.evil.com/'],
  ['https://corvelle.app@evil.com/'], ['https://evil.com\\@corvelle.app/'], ['https://evil.com#@corvelle.app/'],
  ['https://evil.com?@corvelle.app/'], ['https://corvelle%2Eapp/'], ['https://corvelle.app./'],
  ['https://CORVELLE.app\u3002/'], ['https://ｃｏｒｖｅｌｌｅ.app/'], ['https://corvelle.app%00/'],
  ['https://0x7f.0.0.1/'], ['http://0177.0.0.1/'], ['http://2130706433/'], ['http://127.1/'],
  ['http://1.2.3.4.5/'], ['http://256.0.0.1/'], ['http://0x100000000/'], ['http://[::1]/'],
  ['http://[::ffff:127.0.0.1]/'], ['http://[1:2:3:4:5:6:7:8]/'], ['http://[1::]/'], ['http://[::]/'],
  ['http://[0:0:1:0:0:0:0:1]/'], ['http://[1:0:0:2::3:0]/'], ['http://[::1.2.3.4x]/'], ['http://[:]/'],
  ['corvelle://auth?verifier=abc_DEF-123'], ['corvelle:auth?verifier=x'], ['corvelle://AUTH/?verifier=x'],
  ['corvelle-shell://localhost/index.html'], ['corvelle-shell:/index.html'], ['about:blank'],
  ['mailto:a@b.c'], ['javascript:alert(1)'], ['data:text/html,<b>hi</b>'], ['blob:https://a.b/uuid'],
  ['blob:about:blank'], ['file:///C:/x/../y'], ['file://localhost/etc'], ['file:c:\\x\\y'], ['file://host/share'],
  ['//x/y', 'https://a/b'], ['?q', 'https://a/b?c#d'], ['#f', 'https://a/b?c#d'], ['', 'https://a/b?c#d'],
  ['..', 'https://a/b/c/d'], ['../../../../x', 'https://a/b'], ['/x', 'file:///C:/a/b'], ['x', 'mailto:a@b'],
  ['#x', 'mailto:a@b'], ['\\\\server\\x', 'file:///C:/'], ['C|/x', 'file:///D:/y'], ['https:x', 'https://a/b/c'],
  ['http:x', 'https://a/b/c'], ['  \t https://a/ \n '], ['https://a/\tb\nc\rd'], ['https://a/%zz%2'],
  ['https://a/é?é#é'], ['https://a/\u{1F600}'], ['https://bücher.de/'], ['https://xn--bcher-kva.de/'],
  ['https://faß.de/'], ['https://例え.テスト/'], ['https://a..b/'], ['https://-a-.b/'], ['http://a:99999/'],
  ['http://a:0/'], ['http://a:80/'], ['ws://a:80/'], ['wss://a:443/'], ['ftp://a:21/'], ['http://a:/'],
  ['non-special://host:123/p'], ['non-special://[1::2]:3/'], ['non-special:/.//p'], ['sc://ñ/'],
  ['sc://a b/'], ['sc://%/'], ['sc:opaque  #x'], ['sc:opaque  ?x'], ['http://a/b/%2e/c/%2E%2e/d'],
];

// Deterministic random combinations (xorshift).
let seed = 0x2545F491;
function rand(n) {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed % n;
}
const pick = (list) => list[rand(list.length)];
const SCHEMES = ['http:', 'https:', 'HTTPS:', 'file:', 'ws:', 'wss:', 'ftp:', 'foo:', 'corvelle:',
  'blob:', 'mailto:', 'javascript:', 'data:', '', ''];
const SLASHES = ['//', '//', '/', '\\\\', '', '///', '/\\'];
const USERINFO = ['', '', '', 'u@', 'u:p@', ':@', 'a:b:c@', 'ü:%@', '@'];
const HOSTS = ['example.com', 'EXAMPLE.com', 'a.b.c', '0x7f.1', '192.168.0.1', '1.2.3', '09.1', '0',
  '[::1]', '[1:2::3]', '[::ffff:1.2.3.4]', 'bücher.de', 'ex%41mple.com', '%zz', 'a%20b', 'example.com.',
  'localhost', 'xn--nxasmq6b', 'corvelle.app', 'ab\u00ADcd', '', 'a_b', '1.2.3.4.', '4294967295'];
const PORTS = ['', '', '', ':80', ':443', ':8080', ':', ':0080', ':65536', ':x'];
const PATHS = ['', '/', '/a/b', '/a/../b', '/./x', '/%2e%2E/x', '/C:/x', '/C|/x', '//x', '/a b', '/ü',
  '/a/.', '/a/..', '/\\x', '/%00', '/[x]', '/{x}^`'];
const QUERIES = ['', '', '?', '?a=b', "?q='x y'", '?é', '?a#b', '?%41'];
const FRAGMENTS = ['', '', '#', '#x', '#a b', '#é', '#`'];
const BASES = [undefined, undefined, 'https://corvelle.app/a/b?c#d', 'file:///C:/x/y', 'sc://h/p', 'about:blank'];

const inputs = [...handPicked];
while (inputs.length < count) {
  const input = pick(SCHEMES) + pick(SLASHES) + pick(USERINFO) + pick(HOSTS) + pick(PORTS) +
    pick(PATHS) + pick(QUERIES) + pick(FRAGMENTS);
  inputs.push([input, pick(BASES)]);
}

function node(input, base) {
  try {
    const url = new URL(input, base);
    return Object.fromEntries(KEYS.map((k) => [k, url[k]]));
  } catch {
    return 'failure';
  }
}

function ours(input, base) {
  const result = spawnSync(tool, ['url', input, ...(base === undefined ? [] : [base])], { encoding: 'utf8' });
  if (result.status === 1 && result.stdout === 'failure\n') return 'failure';
  if (result.status !== 0) return `exit ${result.status}: ${result.stderr}`;
  return JSON.parse(result.stdout);
}

let agree = 0;
let known = 0;
let differ = 0;
for (const [input, base] of inputs) {
  const expected = node(input, base);
  const actual = ours(input, base);
  if (JSON.stringify(expected) === JSON.stringify(actual)) {
    agree += 1;
    continue;
  }
  const reason = knownDifference(input, base, expected, actual);
  if (reason) known += 1; else differ += 1;
  console.log(`${reason ? `known (${reason})` : 'DIFFER'} ${JSON.stringify(input)} base=${JSON.stringify(base)}`);
  console.log(`  node: ${JSON.stringify(expected)}`);
  console.log(`  ours: ${JSON.stringify(actual)}`);
}
console.log(`${agree} agree, ${known} differ for a known reason, ${differ} differ otherwise`);
process.exit(differ === 0 ? 0 : 1);
