// Runs the Khronos glTF validator on each file given and prints its summary line, then every
// error and warning with its code and JSON pointer. Exits 1 when a file has an error, 2 when a
// file cannot be read or validated.
import { readFile } from 'node:fs/promises';
import { validateBytes } from 'gltf-validator';

const severities = ['error', 'warning', 'info', 'hint'];
let status = 0;
for (const path of process.argv.slice(2)) {
  let report;
  try {
    report = await validateBytes(new Uint8Array(await readFile(path)), {
      uri: path,
      maxIssues: 0,
      externalResourceFunction: (uri) => Promise.reject(new Error(`${uri}: a GLB keeps everything`)),
    });
  } catch (error) {
    console.log(`${path}: cannot be validated: ${error.message ?? error}`);
    status = 2;
    continue;
  }
  const { numErrors, numWarnings, numInfos, numHints, messages } = report.issues;
  const info = report.info ?? {};
  console.log(`${path}: ${numErrors} errors, ${numWarnings} warnings, ${numInfos} infos, ` +
              `${numHints} hints (validator ${report.validatorVersion}; ${info.animationCount ?? 0} ` +
              `animations, ${info.totalVertexCount ?? 0} vertices)`);
  for (const message of messages)
    if (message.severity <= 1)
      console.log(`  ${severities[message.severity]} ${message.code} ${message.pointer ?? ''}: ` +
                  message.message);
  if (numErrors > 0 && status === 0) status = 1;
}
process.exit(status);
