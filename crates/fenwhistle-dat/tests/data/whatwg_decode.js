// Reference decoder for the text decoding tests: reads one hex-encoded byte string per line from the
// file named by the first argument and prints, per line, the hex of the UTF-8 text that the WHATWG
// decode algorithm gives (byte-order-mark sniffing for UTF-8 and UTF-16, windows-1252 otherwise).
'use strict';
const fs = require('fs');

function decode(bytes) {
  let label = 'windows-1252';
  let rest = bytes;
  if (bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
    label = 'utf-8';
    rest = bytes.subarray(3);
  } else if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) {
    label = 'utf-16le';
    rest = bytes.subarray(2);
  } else if (bytes.length >= 2 && bytes[0] === 0xfe && bytes[1] === 0xff) {
    label = 'utf-16be';
    rest = bytes.subarray(2);
  }
  // The streaming form: this runtime's one-shot windows-1252 decode maps 0x80..0x9F to C1 controls.
  const decoder = new TextDecoder(label, {ignoreBOM: true});
  return decoder.decode(rest, {stream: true}) + decoder.decode();
}

const lines = fs.readFileSync(process.argv[2], 'latin1').split('\n');
if (lines.length > 0 && lines[lines.length - 1] === '') lines.pop();
const out = lines.map((line) => Buffer.from(decode(Buffer.from(line, 'hex')), 'utf8').toString('hex'));
process.stdout.write(out.join('\n') + '\n');
