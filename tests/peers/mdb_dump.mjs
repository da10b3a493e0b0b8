#!/usr/bin/env node
// Prints what mdb-reader sees in an .mdb file, as one JSON document:
// {"password":…, "creationDate":…, "sortOrder":{…},
//  "tables":{"T":{"columns":[…],"columnInfo":[…],"rowCount":N,"rows":[[…],…]}}}
// Dates are ISO text, buffers hex, bigints decimal text. Exit 1 with a message on stderr
// when the file cannot be read.
// With --lines TABLE it prints instead the table's row count on the first line and
// then one line per row, its cells joined by tabs (null as \N), read in chunks so
// that large tables fit; for tables whose texts hold no tabs or line ends.
//   usage: node mdb_dump.mjs FILE [--password PW] [--system] [--lines TABLE]
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

function usage(msg) {
  process.stderr.write(`${msg}\nusage: node mdb_dump.mjs FILE [--password PW] [--system] [--lines TABLE]\n`);
  process.exit(2);
}

const args = process.argv.slice(2);
let file = null;
let password;
let system = false;
let lines = null;
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--password") {
    if (i + 1 >= args.length) usage("--password needs a value");
    password = args[++i];
  } else if (args[i] === "--system") {
    system = true;
  } else if (args[i] === "--lines") {
    if (i + 1 >= args.length) usage("--lines needs a table");
    lines = args[++i];
  } else if (file === null) {
    file = args[i];
  } else {
    usage(`unexpected argument: ${args[i]}`);
  }
}
if (file === null) usage("no file given");

function plain(v) {
  if (v === null || v === undefined) return null;
  if (v instanceof Date) return isNaN(v.getTime()) ? String(v) : v.toISOString();
  if (Buffer.isBuffer(v)) return v.toString("hex");
  if (typeof v === "bigint") return v.toString();
  if (Array.isArray(v)) return v.map(plain);
  if (typeof v === "object") {
    const o = {};
    for (const [k, x] of Object.entries(v)) o[k] = plain(x);
    return o;
  }
  return v;
}

function printLines(reader, name) {
  const t = reader.getTable(name);
  const columns = t.getColumnNames();
  const out = [String(t.rowCount)];
  const chunk = 100000;
  for (let offset = 0; ; offset += chunk) {
    const rows = t.getData({ rowOffset: offset, rowLimit: chunk });
    for (const r of rows) out.push(columns.map((c) => { const v = plain(r[c]); return v === null ? "\\N" : String(v); }).join("\t"));
    if (rows.length < chunk) break;
  }
  process.stdout.write(out.join("\n") + "\n");
}

try {
  const reader = new MDBReader(readFileSync(file), { password });
  if (lines !== null) printLines(reader, lines);
  else dumpAll(reader);
} catch (e) {
  process.stderr.write(`mdb-reader: ${e && e.stack ? e.stack : e}\n`);
  process.exit(1);
}

function dumpAll(reader) {
  const out = {
    password: reader.getPassword(),
    creationDate: plain(reader.getCreationDate()),
    sortOrder: reader.getDefaultSortOrder(),
    tables: {},
  };
  const names = reader.getTableNames({ normalTables: true, systemTables: system });
  for (const name of names) {
    const t = reader.getTable(name);
    const columns = t.getColumnNames();
    const rows = t.getData().map((r) => columns.map((c) => plain(r[c])));
    out.tables[name] = {
      columns,
      columnInfo: t.getColumns().map((c) => ({
        name: c.name, type: c.type, size: c.size, fixedLength: c.fixedLength,
        nullable: c.nullable, autoLong: c.autoLong,
      })),
      rowCount: t.rowCount,
      rows,
    };
  }
  process.stdout.write(JSON.stringify(out) + "\n");
}
