// Prints the TypeScript declarations of the line protocol: one exported type for every $defs
// entry of the schema, named after its key (catalogItem -> CatalogItem), with the schema's
// descriptions as doc comments. Run through scripts/gen-types.sh.
import { readFileSync } from 'node:fs';
import { compile } from 'json-schema-to-typescript';

const rootName = 'ProtocolDefinitions';

const schema = JSON.parse(readFileSync(process.argv[2], 'utf8'));

// The generator declares the types its root reaches, plus the root itself. The schema's root is
// a bare $ref, which it cannot start from, and a few entries (methods, line) are reached from no
// line; so it is handed a root that names every entry, and that root's declaration is dropped.
const root = {
  type: 'object',
  additionalProperties: false,
  properties: Object.fromEntries(Object.keys(schema.$defs).map((key) => [key, { $ref: `#/$defs/${key}` }])),
  $defs: schema.$defs,
};

const banner = `/**
 * The solvarine-bridge line protocol, generated from docs/protocol.schema.json by
 * scripts/gen-types.sh. Do not edit: change the schema and run the script again.
 *
 * Output is every line the bridge writes, Command every line the front end sends, and
 * Methods[M]["params"] / Methods[M]["result"] the params and result of each method.
 */`;

const ts = await compile(root, rootName, {
  bannerComment: banner,
  additionalProperties: false,
  strictIndexSignatures: true,
  ignoreMinAndMaxItems: true,
  style: { printWidth: 100, singleQuote: false },
});

const rootDeclaration = new RegExp(`^export interface ${rootName} \\{\\n(?:.*\\n)*?\\}\\n`, 'm');
if (!rootDeclaration.test(ts)) throw new Error(`no declaration of ${rootName} to drop`);
process.stdout.write(ts.replace(rootDeclaration, ''));
