// Reads one ADI file with the npm package adif-parser-ts, for the side-by-side figures of
// import_bench. Usage: node adif_parser_ts.js PACKAGE_FOLDER FILE, where PACKAGE_FOLDER holds
// node_modules/adif-parser-ts (a scratch install outside the repository). Prints one JSON line.
'use strict';
const fs = require('fs');
const path = require('path');

const [folder, file] = process.argv.slice(2);
const { AdifParser } = require(path.join(folder, 'node_modules', 'adif-parser-ts'));

const baseline = process.memoryUsage().rss;
const start = process.hrtime.bigint();
const text = fs.readFileSync(file, 'utf8');
const parseStart = process.hrtime.bigint();
const parsed = AdifParser.parseAdi(text);
const end = process.hrtime.bigint();
const peak = process.resourceUsage().maxRSS * 1024;
console.log(JSON.stringify({
  records: parsed.records ? parsed.records.length : 0,
  total_ms: Number(end - start) / 1e6,
  parse_ms: Number(end - parseStart) / 1e6,
  peak_bytes: peak - baseline,
}));
