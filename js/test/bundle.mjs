// SPDX-License-Identifier: MIT
// The package where web developers build: a page of the suite built by
// esbuild, vite or webpack 5 from the installed tarball, then run in
// headless Chromium by browser.mjs. Every warning of a bundler fails the
// case, and so does a page that fetched no .wasm file where it must (or one
// where the module is inlined).
//
// usage: node bundle.mjs install TARBALL   the bundlers (versions of
//                                          bundlers.json, from the npm
//                                          registry) and the tarball, into
//                                          bundlers/ of the build folder
//        node bundle.mjs CASE              esbuild (the module copied
//                                          beside the bundle, as the README
//                                          says), esbuild-inline
//                                          (videzurariv/inline), vite,
//                                          webpack
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const work = resolve(here, '..', 'bundlers');
const [what, arg] = process.argv.slice(2);

function fail(message) {
  console.error(message);
  process.exit(1);
}

if (what === 'install') {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const versions = JSON.parse(readFileSync(join(here, 'bundlers.json'), 'utf8'));
  const pkg = { name: 'bundlers', private: true, type: 'module', devDependencies: { ...versions, videzurariv: `file:${resolve(arg)}` } };
  writeFileSync(join(work, 'package.json'), JSON.stringify(pkg, null, 1));
  const npm = spawnSync('npm', ['install', '--no-package-lock', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: work, stdio: 'inherit' });
  if (npm.status !== 0) fail(`npm install of ${Object.keys(versions).join(', ')} failed (${npm.status ?? npm.error}); it needs the npm registry`);
  process.exit(0);
}

const cases = {
  esbuild: { entry: 'videzurariv', wasm: 'fetched' },
  'esbuild-inline': { entry: 'videzurariv/inline', wasm: 'none' },
  vite: { entry: 'videzurariv', wasm: 'fetched' },
  webpack: { entry: 'videzurariv', wasm: 'fetched' },
};
const c = cases[what] ?? fail(`unknown case ${what}; one of install, ${Object.keys(cases).join(', ')}`);
const src = join(work, what, 'src');
const dist = join(work, what, 'dist');
rmSync(join(work, what), { recursive: true, force: true });
mkdirSync(src, { recursive: true });
mkdirSync(dist, { recursive: true });
for (const f of ['suite.mjs', 'coords.mjs', 'dropins.mjs', 'random.mjs', 'run-page.mjs']) cpSync(join(here, f), join(src, f));
// The drop-ins load the module through the package's main entry: not in
// the inline case, whose page must fetch no .wasm file.
const dropins = c.wasm === 'fetched';
writeFileSync(
  join(src, 'app.js'),
  `import * as vz from '${c.entry}';\n` +
    (dropins ? "import RBush from 'videzurariv/rbush';\nimport Flatbush from 'videzurariv/flatbush';\n" : '') +
    `import { runPage } from './run-page.mjs';\n\nrunPage(async () => (${dropins ? '{ ...vz, RBush, Flatbush }' : 'vz'}));\n`,
);
// The page reports a module that fails to load as well as the suite's end.
const page = (script) => `<!doctype html>
<meta charset="utf-8">
<title>videzurariv bundled by ${what}</title>
<script>
  const post = (fatal) => fetch('/results', { method: 'POST', body: JSON.stringify({ agent: navigator.userAgent, fatal, results: [] }) });
  addEventListener('error', (e) => post(String(e.error?.stack ?? e.message)));
  addEventListener('unhandledrejection', (e) => post(String(e.reason?.stack ?? e.reason)));
</script>
<pre id="out"></pre>
${script}
`;

const require = createRequire(join(work, 'package.json'));
// A package's ES module entry under work/node_modules.
async function esm(name) {
  const dir = join(work, 'node_modules', name);
  let e = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).exports['.'];
  while (typeof e === 'object') e = e.import ?? e.default;
  return import(pathToFileURL(join(dir, e)).href);
}

const warnings = [];
if (what.startsWith('esbuild')) {
  const esbuild = require('esbuild');
  const r = await esbuild.build({
    absWorkingDir: work,
    entryPoints: [join(src, 'app.js')],
    bundle: true,
    format: 'esm',
    platform: 'browser',
    outfile: join(dist, 'app.js'),
    logLevel: 'silent',
  }).catch((e) => fail(`esbuild failed:\n${e.message}`));
  warnings.push(...r.warnings.map((w) => w.text));
  if (c.wasm === 'fetched') cpSync(join(work, 'node_modules/videzurariv/core.wasm'), join(dist, 'core.wasm'));
  writeFileSync(join(dist, 'index.html'), page('<script type="module" src="./app.js"></script>'));
} else if (what === 'vite') {
  const vite = await esm('vite');
  const logger = vite.createLogger('warn');
  logger.warn = logger.warnOnce = (m) => warnings.push(m);
  writeFileSync(join(src, 'index.html'), page('<script type="module" src="./app.js"></script>'));
  await vite
    .build({ root: src, configFile: false, logLevel: 'warn', customLogger: logger, build: { outDir: dist, emptyOutDir: true, target: 'es2022' } })
    .catch((e) => fail(`vite failed:\n${e.message}`));
} else {
  const webpack = require('webpack');
  const stats = await new Promise((ok) =>
    webpack({
      mode: 'production',
      context: src,
      entry: './app.js',
      output: { path: dist, filename: 'app.js' },
      target: 'web',
      devtool: false,
      performance: { hints: false },
    }).run((err, s) => (err ? fail(`webpack failed:\n${err.stack}`) : ok(s))),
  );
  if (stats.hasErrors()) fail(`webpack failed:\n${stats.toString('errors-warnings')}`);
  if (stats.hasWarnings()) warnings.push(stats.toString('errors-warnings'));
  writeFileSync(join(dist, 'index.html'), page('<script src="./app.js"></script>'));
}
if (warnings.length) fail(`${what} warned:\n${warnings.join('\n')}`);
console.log(`${what}: ${readdirSync(dist, { recursive: true }).join(', ')}`);

const run = spawnSync(process.execPath, [join(here, 'browser.mjs'), dist, '/index.html', c.wasm], { stdio: 'inherit' });
process.exit(run.status ?? 1);
