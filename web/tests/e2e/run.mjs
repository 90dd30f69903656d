// Runs the browser tests against the real program: starts
// `<build>/tovrel-desktop --headless` with a fresh data folder on a free port,
// runs the Playwright specs in Debian's Chromium, stops the program, and
// prints "e2e passed N" and "e2e failed N".
//
// A program that is missing, ends, or does not serve a route the specs use is
// a failure; so is a spec that skips itself. TOVREL_E2E_CONFIG names another
// configuration beside this file (bench.config.ts runs the browser benchmarks).

import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chownSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../..');
const buildDir = resolve(process.argv[2] ?? join(webDir, '..', 'build'));

function findProgram() {
  for (const rel of ['tovrel-desktop', 'src/desktop/tovrel-desktop', 'bin/tovrel-desktop']) {
    const p = join(buildDir, rel);
    if (existsSync(p) && statSync(p).isFile()) return p;
  }
  return null;
}

function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The hotel's time zone (UTC+5:30); the specs run their browsers in this zone and
// in others, and must see and enter the hotel's times in all of them.
const HOTEL_ZONE = 'Asia/Colombo';

async function waitHealthy(base, child, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (child.exitCode !== null || child.signalCode !== null) return `the program exited (${child.exitCode ?? child.signalCode})`;
    try {
      const res = await fetch(`${base}/health`, { signal: AbortSignal.timeout(1000) });
      if (res.status === 200) return null;
    } catch {
      // not listening yet
    }
    await sleep(250);
  }
  return `no answer on ${base}/health after ${timeoutMs / 1000} s`;
}

function stop(child) {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null) return done();
    const kill = setTimeout(() => child.kill('SIGKILL'), 20_000);
    child.once('exit', () => {
      clearTimeout(kill);
      done();
    });
    child.kill('SIGTERM');
  });
}

function e2eConfigFile(name) {
  if (!name) return 'playwright.config.ts';
  return name === 'bench' ? 'bench.config.ts' : name;
}

function runPlaywright(env) {
  const report = join(mkdtempSync(join(tmpdir(), 'tovrel-e2e-report-')), 'report.json');
  const r = spawnSync(
    process.execPath,
    // Arguments after the build folder go to Playwright (a spec file, --grep ...);
    // TOVREL_E2E_CONFIG=bench (or a config file's name) runs the speed measurements.
    [join(webDir, 'node_modules/@playwright/test/cli.js'), 'test', '-c', join(here, e2eConfigFile(process.env.TOVREL_E2E_CONFIG)), ...process.argv.slice(3)],
    {
      cwd: webDir,
      stdio: 'inherit',
      env: { ...process.env, ...env, TOVREL_E2E_HOTEL_ZONE: HOTEL_ZONE, TOVREL_E2E_REPORT: report, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD: '1' },
    },
  );
  try {
    const stats = JSON.parse(readFileSync(report, 'utf8')).stats;
    const note = stats.skipped ? `${stats.skipped} spec(s) skipped, counted as failed` : undefined;
    return { passed: stats.expected + stats.flaky, failed: stats.unexpected + stats.skipped, note };
  } catch {
    return { passed: 0, failed: 1, note: `playwright ended with ${r.status ?? r.signal} and no report` };
  } finally {
    rmSync(dirname(report), { recursive: true, force: true });
  }
}

function report({ passed, failed, note }) {
  if (note) console.log(`e2e: ${note}`);
  console.log(`e2e passed ${passed}`);
  console.log(`e2e failed ${failed}`);
}

const program = findProgram();
if (!program) {
  report({ passed: 0, failed: 1, note: `${join(buildDir, 'tovrel-desktop')} is not built` });
  process.exit(1);
}

const dataDir = mkdtempSync(join(tmpdir(), 'tovrel-e2e-data-'));
// The print bridge's signing key and certificate, made for this run only, so
// that the specs can check the signatures the stand-in for QZ Tray receives.
const qzDir = mkdtempSync(join(tmpdir(), 'tovrel-e2e-qz-'));
const qzKey = join(qzDir, 'qz-key.pem');
const qzCert = join(qzDir, 'qz-cert.pem');
execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', qzKey, '-out', qzCert, '-days', '2', '-subj', '/CN=Tovrel e2e print bridge'], {
  stdio: 'ignore',
});
// Started as root, the program becomes an unprivileged account before it touches
// its data folder, so that account must own the folder (and be able to read the key).
if (process.getuid && process.getuid() === 0) {
  const account = process.env.TOVREL_RUN_AS || 'tovrel';
  const id = (flag) => Number(execFileSync('id', [flag, account]).toString().trim());
  for (const p of [dataDir, qzDir, qzKey, qzCert]) chownSync(p, id('-u'), id('-g'));
}
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const log = [];
const child = spawn(program, ['--headless'], {
  env: { ...process.env, SCHEDULER_TZ: HOTEL_ZONE, TOVREL_DATA_DIR: dataDir, PORT: String(port), QZ_PRIVATE_KEY_PATH: qzKey, QZ_CERT_PATH: qzCert },
  stdio: ['ignore', 'pipe', 'pipe'],
});
for (const s of [child.stdout, child.stderr]) s.on('data', (d) => log.push(String(d)));

let result;
try {
  const problem = await waitHealthy(base, child, 120_000);
  if (problem) {
    result = { passed: 0, failed: 1, note: `the program did not start: ${problem}\n${log.join('').slice(-4000)}` };
  } else {
    result = runPlaywright({ TOVREL_E2E_BASE_URL: base, TOVREL_E2E_DATA_DIR: dataDir });
    if (child.exitCode !== null || child.signalCode !== null) {
      result.failed += 1;
      result.note = `the program ended during the specs (${child.exitCode ?? child.signalCode})\n${log.join('').slice(-4000)}`;
    }
  }
} finally {
  await stop(child);
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(qzDir, { recursive: true, force: true });
}
report(result);
process.exit(result.failed === 0 ? 0 : 1);
