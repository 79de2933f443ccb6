// Checks transcripts with Ajv, the second validator beside the Python tests' own: the example
// sessions, every line of the whole-process protocol sessions and the wrong lines made from the
// examples. In a transcript "→ " is a command that must validate, "↛ " one that must not (or is
// no JSON at all), "← " a line of the bridge that must validate and "↚ " one that must not.
//   node dist-test/validate-lines.js FILE-OR-DIRECTORY...
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { loadContract, problems } from "./ajv.js";

const contract = loadContract();
const failures: string[] = [];
let checked = 0;

function check(file: string, text: string, line: number): void {
  const marker = text.slice(0, 2);
  const isCommand = marker === "→ " || marker === "↛ ";
  if (!isCommand && marker !== "← " && marker !== "↚ ") return;
  checked += 1;
  const wanted = marker === "→ " || marker === "← ";
  let value: unknown;
  try {
    value = JSON.parse(text.slice(2));
  } catch {
    if (wanted) failures.push(`${file}:${line}: not JSON`);
    return;
  }
  const why = problems(isCommand ? contract.command : contract.output, value);
  if (wanted && why) failures.push(`${file}:${line}: ${why}`);
  if (!wanted && !why) failures.push(`${file}:${line}: a line that must be refused validates: ${text.slice(0, 200)}`);
}

const files = process.argv.slice(2).flatMap((path) =>
  statSync(path).isDirectory()
    ? readdirSync(path).filter((n) => n.endsWith(".txt")).sort().map((n) => join(path, n))
    : [path],
);
for (const file of files) {
  readFileSync(file, "utf8").split("\n").forEach((text, index) => check(file, text, index + 1));
}
if (checked === 0) failures.push("no lines to check");
for (const f of failures) console.log(`FAIL ${f}`);
console.log(`Ajv: ${checked} lines of ${files.length} files checked; ${failures.length} failed`);
process.exitCode = failures.length ? 1 : 0;
