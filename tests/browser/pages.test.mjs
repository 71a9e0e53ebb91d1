// The live timing and admin pages in a real browser (Debian's Chromium,
// headless): a host with standard input closed and three ovalhub-sim cars;
// the meeting is run from /admin by clicking, and / must show it live.
// Screenshots of each page land in OUT_DIR.
//   OVALHUB_BIN=... OVALHUB_SIM=... OUT_DIR=... node --test pages.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const hostBin = process.env.OVALHUB_BIN;
const simBin = process.env.OVALHUB_SIM;
const outDir = path.resolve(process.env.OUT_DIR || 'out');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

function start(bin, args, logFile) {
  const log = fs.createWriteStream(logFile);
  // Standard input closed, as on a headless server: only the web admin can steer it.
  const child = spawn(bin, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = '';
  const take = (d) => { child.output += d; log.write(d); };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  child.exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return child;
}

async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const flagOf = (page) => page.$eval('#flag', (e) => e.dataset.flag);
const markers = (page) => page.$$eval('#markers .marker', (gs) => gs.map((g) => g.dataset.car + '@' + g.getAttribute('transform')));

test('live timing and admin pages in Chromium', { timeout: 110000 }, async () => {
  assert.ok(hostBin && simBin, 'OVALHUB_BIN and OVALHUB_SIM must name the built programs');
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  const token = 'browser-test-token-' + Math.random().toString(36).slice(2, 12);
  const tokenFile = path.join(outDir, 'admin.token');
  fs.writeFileSync(tokenFile, token + '\n', { mode: 0o600 });

  const [gamePort, webPort, otherPort] = [await freePort(), await freePort(), await freePort()];
  const base = 'http://127.0.0.1:' + webPort;
  const host = start(hostBin, ['-p', String(gamePort), '--http', String(webPort), '--admin-token-file', tokenFile,
    '--laps', '3', '--track-length', '6000'], path.join(outDir, 'host.log'));
  let sim = null;
  let browser = null;
  let other = null;
  try {
    await until('the host', () => host.output.includes('live timing on ' + base + '/'), 10000);
    sim = start(simBin, ['--port', String(gamePort), '--cars', '3', '--track-length', '6000', '--speed', '100',
      '--laps', '3', '--seconds', '90'], path.join(outDir, 'sim.log'));

    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      userDataDir: fs.mkdtempSync(path.join(outDir, 'profile-')),
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const live = await browser.newPage();
    await live.setViewport({ width: 1280, height: 820 });
    await live.goto(base + '/');
    await until('the live stream', () => live.$eval('#link', (e) => e.textContent === 'live'));
    const phone = await browser.newPage();
    await phone.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await phone.goto(base + '/');

    // Admin: log in with the token, pick the track the cars offer, practice.
    const admin = await browser.newPage();
    await admin.setViewport({ width: 1280, height: 900 });
    admin.on('dialog', (d) => d.accept());
    await admin.goto(base + '/admin');
    await admin.type('#token', 'not-the-token-at-all');
    await admin.click('#login-button');
    await until('the refusal', () => admin.$eval('#login-error', (e) => e.textContent === 'wrong admin token'));
    await admin.$eval('#token', (e) => { e.value = ''; });
    await admin.type('#token', token);
    await admin.click('#login-button');
    await until('the controls', () => admin.$eval('#controls', (e) => !e.hidden));
    await until('three cars with their tracks', () => admin.$$eval('#cars tbody tr', (r) => r.length === 3));
    await until('SPEEDWY on offer', () => admin.$$eval('#track-select option', (o) => o.some((x) => x.value === 'SPEEDWY')));
    await admin.select('#track-select', 'SPEEDWY');
    await admin.click('[data-command-from="track"]');
    await until('the track', () => live.$eval('#track', (e) => e.textContent === 'SPEEDWY'));
    // A command that does nothing shows its reason, marked; one that answers no line, a plain "ok".
    await admin.type('#command', 'set laps abc');
    await admin.keyboard.press('Enter');
    await until('the refusal shown', () => admin.$$eval('#output .refused', (s) =>
      s.some((x) => x.textContent === "! set laps: 'abc' is not a whole number\n")));
    await admin.click('[data-command="practice"]');
    await until('the console answer', () => admin.$eval('#output', (e) => e.textContent.endsWith('> practice\nok\n')));

    // The live page: rows, moving markers, the flag.
    await until('green in practice', async () => (await flagOf(live)) === 'green');
    await until('three standings rows', () => live.$$eval('#standings tbody tr', (r) => r.length === 3));
    const before = await until('three markers', async () => { const m = await markers(live); return m.length === 3 && m; });
    await new Promise((r) => setTimeout(r, 700));
    const after = await markers(live);
    assert.equal(after.length, 3);
    assert.ok(after.some((m, i) => m !== before[i]), 'the markers move: ' + before + ' / ' + after);
    const names = await live.$$eval('#standings tbody td.name', (tds) => tds.map((t) => t.textContent).sort());
    assert.deepEqual(names, ['Sim1', 'Sim2', 'Sim3']);
    await until('a lap time', () => live.$$eval('#standings tbody tr', (rows) =>
      rows.some((r) => /^\d+:\d\d\.\d{3}$/.test(r.children[5].textContent))));
    await live.screenshot({ path: path.join(outDir, 'live-desktop.png') });
    await admin.screenshot({ path: path.join(outDir, 'admin-desktop.png') });
    await until('rows on the phone', () => phone.$$eval('#standings tbody tr', (r) => r.length === 3));
    await phone.screenshot({ path: path.join(outDir, 'live-phone.png'), fullPage: true });

    // A page of another origin that knows the token still cannot post.
    other = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end(`<!doctype html><script>
        window.result = 'pending';
        fetch('${base}/api/command', { method: 'POST',
          headers: { 'Content-Type': 'application/json', 'Authorization': 'Bearer ${token}' },
          body: JSON.stringify({ command: 'set laps 77' }) })
          .then((r) => { window.result = 'answered ' + r.status; }, () => { window.result = 'blocked'; });
      </script>`);
    }).listen(otherPort, '127.0.0.1');
    const foreign = await browser.newPage();
    await foreign.goto('http://127.0.0.1:' + otherPort + '/');
    const result = await until('the foreign post', async () => {
      const r = await foreign.evaluate(() => window.result);
      return r !== 'pending' && r;
    });
    assert.equal(result, 'blocked');
    await foreign.close();

    // The race, started by clicking: green after the pace lap, then the finish.
    await admin.click('[data-command="race"]');
    await until('the race session', () => live.$eval('#session', (e) => e.textContent.startsWith('race')));
    await until('the race green', async () => (await flagOf(live)) === 'green', 30000);
    await until('laps to go', () => live.$eval('#laps-to-go', (e) => /^[0-3]$/.test(e.textContent)));
    await until('the chequered flag', async () => (await flagOf(live)) === 'chequered', 40000);
    await until('every car finished', () => live.$$eval('#standings tbody tr', (rows) =>
      rows.length === 3 && rows.every((r) => r.classList.contains('finished'))), 30000);
    const places = await live.$$eval('#standings tbody tr', (rows) => rows.map((r) => r.children[6].textContent));
    assert.deepEqual([...places].sort(), ['P1', 'P2', 'P3']);
    // Practice and the race among the earlier sessions, the race with its lap chart.
    await until('both sessions in the results', () => live.$$eval('#results .results-session', (d) => d.length === 2), 15000);
    const lines = await live.$$eval('#results .results-session .lapchart polyline', (p) => p.length);
    assert.equal(lines, 3, 'one lap chart line per car');
    const raceRows = await live.$$eval('#results .results-session:first-child tbody tr', (rows) =>
      rows.map((r) => r.children[6].textContent));
    assert.deepEqual(raceRows, ['finished', 'finished', 'finished']);
    await live.screenshot({ path: path.join(outDir, 'live-finish-desktop.png'), fullPage: true });
    await phone.screenshot({ path: path.join(outDir, 'live-finish-phone.png'), fullPage: true });
    assert.equal(await sim.exited, 0, 'every car finished its race');

    // Quit from the page: the host ends with status 0.
    await admin.click('#quit');
    assert.equal(await Promise.race([host.exited, new Promise((r) => setTimeout(() => r('still running'), 10000))]), 0);
    assert.ok(!host.output.includes('> set laps 77'), 'the foreign page ran nothing');
    assert.ok(!host.output.includes(token), 'the token is never logged');
    assert.match(host.output, /> practice \(admin from 127\.0\.0\.1:\d+\)/);
    assert.match(host.output, /web: wrong admin token from 127\.0\.0\.1:\d+ \(1 in a row\)/);
  } finally {
    if (browser) await browser.close();
    if (other) other.close();
    for (const p of [sim, host]) if (p && p.exitCode === null) p.kill();
  }
});
