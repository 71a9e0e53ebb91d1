// The live timing and admin pages in a real browser (Debian's Chromium,
// headless): a host with standard input closed, three ovalhub-sim cars that
// race to the flag, one with a long name whose line goes dead mid-race and
// one the admin kicks; the meeting is run from /admin by clicking, and / must
// show it live, and the race's replay page must play what was recorded.
// Screenshots of each page land in OUT_DIR; DOCS_DIR, when set,
// receives the documentation's picture of the live page after the race.
//   OVALHUB_BIN=... OVALHUB_SIM=... OUT_DIR=... [DOCS_DIR=...] node --test pages.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { appendBlock, fixtureRace, Rec, sv, uv } from './replay-fixture.mjs';

const hostBin = process.env.OVALHUB_BIN;
const simBin = process.env.OVALHUB_SIM;
const outDir = path.resolve(process.env.OUT_DIR || 'out');
const docsDir = process.env.DOCS_DIR ? path.resolve(process.env.DOCS_DIR) : null;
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

// Headless Chromium with a fresh profile under `dir`, quiet about the network.
function launchChromium(dir) {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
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
const output = (page) => page.$eval('#output', (e) => e.textContent);
const visible = async (page, selector) => (await (await page.$(selector)).boundingBox()) !== null;

// The markers stay readable however close the cars run: no two centres
// nearer than a marker's width, the leader drawn last (on top), each one
// named on hover.
async function checkMarkers(page, when) {
  const m = await page.evaluate(() => ({
    markers: Array.from(document.querySelectorAll('#markers .marker')).map((g) => {
      const [x, y] = g.getAttribute('transform').match(/-?[\d.]+/g).map(Number);
      const r = Number(g.querySelector('circle').getAttribute('r'));
      return { car: g.dataset.car, x, y, r, title: g.querySelector('title').textContent };
    }),
    leader: (window.ovalhub.state.standings.find((r) => r.status !== 'disconnected' && r.status !== 'kicked') || {}).car,
  }));
  for (let i = 0; i < m.markers.length; ++i)
    for (let j = i + 1; j < m.markers.length; ++j) {
      const a = m.markers[i], b = m.markers[j];
      assert.ok(Math.hypot(a.x - b.x, a.y - b.y) >= 2 * a.r, when + ': cars ' + a.car + ' and ' + b.car + ' overlap');
    }
  if (m.markers.length) {
    assert.equal(m.markers[m.markers.length - 1].car, String(m.leader), when + ': the leader is drawn on top');
    assert.ok(m.markers.every((x) => x.title.includes('car ' + x.car)), when + ': each marker names its car');
  }
  return m.markers.length;
}

// No table on the page is wider than its box, nor the page than the screen.
async function checkNoSidewaysScroll(page, when) {
  const wide = await page.evaluate(() => {
    const out = Array.from(document.querySelectorAll('.scroll'))
      .filter((s) => s.offsetParent !== null && s.scrollWidth > s.clientWidth + 1)
      .map((s) => (s.closest('[data-session]') ? 'results #' + s.closest('[data-session]').dataset.session : s.parentElement.querySelector('h2').textContent) +
        ' ' + s.scrollWidth + '>' + s.clientWidth);
    // Against the screen: a phone's layout viewport grows to what overflows it.
    if (document.documentElement.scrollWidth > screen.width) out.push('page ' + document.documentElement.scrollWidth);
    return out;
  });
  assert.deepEqual(wide, [], when + ': scrolls sideways');
}

// One car's live row, read in one step: the table is redrawn with every update.
const rowOf = (page, car) => page.evaluate((car) => {
  const tr = document.querySelector('#standings tbody tr[data-car="' + car + '"]');
  return tr && {
    out: tr.classList.contains('out'), laps: Number(tr.querySelector('td.laps').textContent),
    gap: tr.querySelector('td.gap').textContent, swatch: getComputedStyle(tr.querySelector('.swatch')).backgroundColor,
  };
}, car);

// The replay page (src/web/assets/replay.html) with its data element filled
// as an export fills it, written to `file` to be opened from disk.
const replayAsset = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../src/web/assets/replay.html');
const emptyDataElement = '<script id="replay-data" type="application/octet-stream"></script>';
function replayCopy(bytes, file) {
  const page = fs.readFileSync(replayAsset, 'utf8');
  assert.equal(page.split(emptyDataElement).length, 2, 'the page holds its data element once');
  fs.writeFileSync(file, page.replace(emptyDataElement, emptyDataElement.replace('><', '>' + Buffer.from(bytes).toString('base64') + '<')));
  return 'file://' + file;
}

// What the replay page shows at its cursor, read in one step.
const replayShown = (page) => page.evaluate(() => ({
  rows: Array.from(document.querySelectorAll('#standings tbody tr')).map((tr) => ({
    car: Number(tr.dataset.car), position: Number(tr.querySelector('td.pos').textContent),
    laps: Number(tr.querySelector('td.laps').textContent), gap: tr.querySelector('td.gap').textContent,
    interval: tr.querySelector('td.interval').textContent })),
  flag: document.querySelector('#flag').dataset.flag,
  lapsToGo: document.querySelector('#laps-to-go').textContent,
  chartLap: document.querySelector('#lapchart svg') ? Number(document.querySelector('#lapchart svg').dataset.cursorLap) : null,
  markers: Array.from(document.querySelectorAll('#markers .marker')).map((g) => Number(g.dataset.car)).sort(),
  error: document.querySelector('#replay-error').hidden ? null : document.querySelector('#replay-error').textContent,
  tick: Number(document.querySelector('#scrub').value), end: Number(document.querySelector('#scrub').max),
}));
// The scrubber moved as a person drags it.
const scrubTo = (page, tick) => page.$eval('#scrub', (e, t) => { e.value = t; e.dispatchEvent(new Event('input')); }, tick);
const replayReady = (page) => until('the replay', () => page.evaluate(() =>
  !document.querySelector('#play').disabled || !document.querySelector('#replay-error').hidden));

// A race's standings and gaps at the line when every car still out has
// completed `lap`: places by the order they crossed it, gaps and intervals
// the time between the crossings on the session clock, from the green.
function expectedAtLap(crossings, cars, lap, green, tps) {
  const ms = (tick) => Math.floor((tick - green) * 1000 / tps);
  const order = cars.filter((c) => crossings.get(c).length >= lap).sort((a, b) => crossings.get(a)[lap - 1] - crossings.get(b)[lap - 1]);
  const at = (c) => ms(crossings.get(c)[lap - 1]);
  const plus = (t) => '+' + (t / 1000).toFixed(3);
  return order.map((car, i) => ({ car, position: i + 1, laps: lap, gap: i === 0 ? 'leader' : plus(at(car) - at(order[0])),
    interval: i === 0 ? '' : plus(at(car) - at(order[i - 1])) }));
}

// A recorded race's replay as the host serves it (/replay/{id}): at the line
// of a lap every car still out has completed, the page's standings and gaps
// are the results file's places and lap times at that lap; at the end, its
// classification. Exported from the page, it is the file
// `ovalhub --export-replay` makes, and plays from disk.
async function checkReplay(browser, base, id, resultsDir) {
  const dir = path.join(outDir, 'replay');
  fs.mkdirSync(dir, { recursive: true });
  const result = await (await fetch(base + '/api/archive/' + id)).json();
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(base + '/replay/' + id);
  await replayReady(page);
  let shown = await replayShown(page);
  assert.equal(shown.error, null, 'a whole recording');

  // The lap to look at: one after the car that left had gone, before the last.
  const out = result.rows.filter((r) => r.status === 'disconnected');
  const lap = result.race_laps - 1;
  assert.ok(out.length === 1 && out[0].status_lap < lap, 'the car that left went before lap ' + lap + ': ' + JSON.stringify(out));
  const running = result.rows.filter((r) => r.position_at_lap.length >= lap)
    .sort((a, b) => a.position_at_lap[lap - 1] - b.position_at_lap[lap - 1]);
  const lineMs = (r, k) => r.lap_ms.slice(0, k).reduce((sum, t) => sum + t, 0);  // from the green
  const plus = (t) => '+' + (t / 1000).toFixed(3);
  const expected = running.map((r, i) => ({ car: r.car, position: i + 1, laps: lap,
    gap: i === 0 ? 'leader' : plus(lineMs(r, lap) - lineMs(running[0], lap)),
    interval: i === 0 ? '' : plus(lineMs(r, lap) - lineMs(running[i - 1], lap)) }));
  expected.push({ car: out[0].car, position: running.length + 1, laps: out[0].status_lap, gap: 'out', interval: '' });
  // Cars that crossed on the same tick stand by distance after it, in either
  // order: a row is known by the cars that crossed with its car.
  const crossedWith = (car) => {
    const r = result.rows.find((x) => x.car === car);
    if (r.status === 'disconnected') return [car];
    return running.filter((x) => lineMs(x, lap) === lineMs(r, lap)).map((x) => x.car).sort();
  };
  const byCrossing = (rows) => rows.map(({ car, ...row }) => ({ ...row, cars: crossedWith(car) }));

  // The cursor just past the last of those crossings, on the replay's ticks.
  await scrubTo(page, shown.end);
  const { green, tps } = await page.evaluate(() => ({ green: window.ovalhubReplay.player.timing.greenTick, tps: window.ovalhubReplay.replay.tps }));
  const lastLine = Math.max(...running.map((r) => lineMs(r, lap)));
  const tick = green + Math.ceil((lastLine + 1) * tps / 1000) + 1;
  assert.ok(tick < green + Math.floor(lineMs(running[0], lap + 1) * tps / 1000), 'the leader not yet at the next line');
  await scrubTo(page, tick);
  shown = await replayShown(page);
  assert.deepEqual(byCrossing(shown.rows), byCrossing(expected), 'the standings at the line of lap ' + lap);
  const atLap = shown.rows;
  assert.equal(shown.lapsToGo, '1');
  assert.equal(shown.flag, 'white', 'the leader on its last lap');
  assert.equal(shown.chartLap, lap + 1);
  assert.deepEqual(shown.markers, running.map((r) => r.car).sort());
  await page.screenshot({ path: path.join(dir, 'replay-desktop.png'), fullPage: true });

  // The end: the results' classification.
  await scrubTo(page, shown.end);
  shown = await replayShown(page);
  assert.deepEqual(shown.rows.map((r) => [r.car, r.laps]), result.rows.map((r) => [r.car, r.laps]));
  assert.deepEqual(shown.rows.map((r) => r.gap), result.rows.map((r) => (r.status === 'finished' ? 'P' + r.finish_position : 'out')));
  assert.equal(shown.flag, 'chequered');
  assert.equal(await page.$$eval('#lapchart polyline', (p) => p.length), result.rows.length);

  // Played from the start at x16, it reaches the green by itself.
  await scrubTo(page, 0);
  await page.$eval('button.speed[data-speed="16"]', (e) => e.click());
  await page.$eval('#play', (e) => e.click());
  await until('the green while playing', async () => (await replayShown(page)).tick > green, 15000);
  await page.$eval('#play', (e) => e.click());

  // Exported from the page: the same bytes as the command line's export.
  const downloads = path.join(dir, 'downloads');
  fs.mkdirSync(downloads, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.$eval('#export', (e) => e.click());
  const saved = path.join(downloads, id + '.html');
  await until('the exported file', () => fs.existsSync(saved) && fs.statSync(saved).size > 0);
  const cli = path.join(dir, 'cli-export.html');
  const exporter = start(hostBin, ['--export-replay', path.join(resultsDir, id + '.replay'), cli], path.join(dir, 'export.log'));
  assert.equal(await exporter.exited, 0, exporter.output);
  assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(cli)), 'the page\'s export is the command line\'s');

  // Opened from disk, it plays the same and asks for nothing.
  const offline = await browser.newPage();
  const asked = [];
  offline.on('request', (r) => { if (!/^(file|data|blob):/.test(r.url())) asked.push(r.url()); });
  await offline.goto('file://' + saved);
  await replayReady(offline);
  await scrubTo(offline, tick);
  assert.deepEqual((await replayShown(offline)).rows, atLap, 'the exported file at lap ' + lap);
  assert.deepEqual(asked, [], 'the exported file asks for nothing');
  await offline.close();
  await page.close();
  assert.deepEqual(errors, []);
}

// The stream's events as the page receives them (DevTools' network events):
// how many of each, and the bytes of their data.
async function watchStream(page) {
  const seen = { state: 0, delta: 0, results: 0, bytes: 0 };
  const cdp = await page.createCDPSession();
  await cdp.send('Network.enable');
  cdp.on('Network.eventSourceMessageReceived', (e) => {
    seen[e.eventName] = (seen[e.eventName] || 0) + 1;
    seen.bytes += e.data.length;
  });
  return seen;
}

// The page keeps what it showed by version; a state fetched from /api/state
// must be, field for field, the one the page built from the stream's updates
// for the same version. The page gets some of the host's versions only (ten
// a second at most), so a fetch is tried again until `wanted` have matched.
async function checkStateAsApi(page, base, when, wanted = 3) {
  await page.evaluate(() => {
    if (window.shownStates) return;
    window.shownStates = new Map();
    window.ovalhub.onState((s) => {
      window.shownStates.set(s.version, JSON.stringify(s));
      if (window.shownStates.size > 200) window.shownStates.delete(window.shownStates.keys().next().value);
    });
  });
  let matched = 0;
  await until(when + ': the page\'s state as /api/state', async () => {
    const api = await (await fetch(base + '/api/state')).json();
    await new Promise((r) => setTimeout(r, 250));
    const shown = await page.evaluate((v) => window.shownStates.get(v) || null, api.version);
    if (shown) {
      assert.deepEqual(JSON.parse(shown), api, when + ': version ' + api.version);
      ++matched;
    }
    return matched >= wanted;
  }, 30000);
}

test('live timing and admin pages in Chromium', { timeout: 180000 }, async () => {
  assert.ok(hostBin && simBin, 'OVALHUB_BIN and OVALHUB_SIM must name the built programs');
  fs.rmSync(outDir, { recursive: true, force: true });
  fs.mkdirSync(outDir, { recursive: true });
  const token = 'browser-test-token-' + Math.random().toString(36).slice(2, 12) + '-0123456789';
  const tokenFile = path.join(outDir, 'admin.token');
  fs.writeFileSync(tokenFile, token + '\n', { mode: 0o600 });

  // The results folder as an earlier meeting left it, with a damaged file the
  // archive must skip with a line in the log.
  const resultsDir = path.join(outDir, 'results');
  fs.mkdirSync(resultsDir);
  const row = (position, car, name, laps) => ({ position, car, name, nick: name.slice(0, 3), laps, total_ms: 9000 + position,
    gap_ms: position === 1 ? null : position, gap_laps: 0, best_lap_ms: 2900, best_lap_number: 2, last_lap_ms: 3000,
    lap_ms: [3100, 2900, 3000], untimed_laps: 0, position_at_lap: [position, position, position], status: 'finished',
    status_lap: 0, finish_position: position });
  fs.writeFileSync(path.join(resultsDir, '20261120-201500-s2-race-OVAL.json'), JSON.stringify({
    schema: 2, start: '2026-11-20T20:15:00', number: 2, session: 6, session_name: 'race', track: 'OVAL',
    start_ms: 1763666100000, race_laps: 3, ended: true, rows: [row(1, 3, 'Earlier Winner', 3), row(2, 2, '=Second', 3)] }));
  fs.writeFileSync(path.join(resultsDir, '20261120-203000-s3-race-OVAL.json'), '{"schema": 2, "rows": [');

  const [gamePort, webPort, otherPort] = [await freePort(), await freePort(), await freePort()];
  const base = 'http://127.0.0.1:' + webPort;
  // Started with 5 laps: the admin page must show 5 until the operator sets the 3 the cars expect.
  const host = start(hostBin, ['-p', String(gamePort), '--http', String(webPort), '--admin-token-file', tokenFile,
    '--laps', '5', '--track-length', '6000', '--results', resultsDir], path.join(outDir, 'host.log'));
  let sim = null, longSim = null, kickSim = null;
  let browser = null;
  let other = null;
  try {
    await until('the host', () => host.output.includes('live timing on ' + base + '/'), 10000);
    const simArgs = ['--port', String(gamePort), '--track-length', '6000', '--speed', '100', '--seconds', '120'];
    sim = start(simBin, [...simArgs, '--cars', '3', '--laps', '3'], path.join(outDir, 'sim.log'));
    longSim = start(simBin, [...simArgs, '--cars', '1', '--name', 'VeryLongDriverName'], path.join(outDir, 'sim-long.log'));
    kickSim = start(simBin, [...simArgs, '--cars', '1', '--name', 'Kick'], path.join(outDir, 'sim-kick.log'));

    // The icon browsers ask for on their own.
    const icon = await fetch(base + '/favicon.ico');
    assert.equal(icon.status, 200);
    assert.equal(icon.headers.get('content-type'), 'image/x-icon');

    browser = await launchChromium(outDir);
    const live = await browser.newPage();
    const missing = [];
    live.on('response', (r) => { if (r.status() === 404) missing.push(r.url()); });
    await live.setViewport({ width: 1280, height: 820 });
    const stream = await watchStream(live);
    await live.goto(base + '/');
    await until('the live stream', () => live.$eval('#link', (e) => e.textContent === 'live'));
    // The Join panel: the address the page was reached at, the game's port, its digits-only form.
    await until('the join panel', () => live.$eval('#join-dial', (e) => e.textContent !== '-'));
    assert.equal(await live.$eval('#join-dial', (e) => e.textContent), 'ATDT 127.0.0.1:' + gamePort);
    assert.equal(await live.$eval('#join-digits', (e) => e.textContent), 'ATDT127000000001' + gamePort);
    assert.equal(await live.$eval('#join-serial', (e) => e.textContent), '[serial]\nserial1=modem listenport:0');
    assert.ok(await live.$eval('#join-modem', (e) => e.hidden), 'no modem command in plain mode');
    const conf = await live.evaluate(() => fetch(document.querySelector('#join-conf').href).then((r) =>
      r.text().then((t) => ({ t, disposition: r.headers.get('content-disposition') }))));
    assert.match(conf.t, /\n\[serial\]\nserial1=modem listenport:0\n/);
    assert.match(conf.disposition, /attachment; filename="dosbox-ovalhub.conf"/);
    const phone = await browser.newPage();
    await phone.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await phone.goto(base + '/');

    // Admin: only the login box until the token is accepted.
    const admin = await browser.newPage();
    await admin.setViewport({ width: 1280, height: 900 });
    admin.on('dialog', (d) => d.accept());
    await admin.goto(base + '/admin');
    assert.ok(await visible(admin, '#login-form'));
    for (const control of ['[data-command="race"]', '#quit', '#laps', '#command', '#cars'])
      assert.ok(!(await visible(admin, control)), control + ' shows before login');
    await admin.screenshot({ path: path.join(outDir, 'admin-login.png') });
    await admin.type('#token', 'not-the-token-at-all');
    await admin.click('#login-button');
    await until('the refusal', () => admin.$eval('#login-error', (e) => e.textContent === 'wrong admin token'));
    assert.ok(!(await visible(admin, '#quit')), 'a wrong token shows no controls');
    await admin.$eval('#token', (e) => { e.value = ''; });
    await admin.type('#token', token);
    await admin.click('#login-button');
    await until('the controls', () => visible(admin, '#quit'));
    assert.ok(!(await visible(admin, '#login-form')), 'the login box goes once logged in');

    // The fields show the host's values, not the page's defaults.
    await until('five cars with their tracks', () => admin.$$eval('#cars tbody tr', (r) => r.length === 5));
    // The Links table: a row per connected car, coloured by its health.
    await until('a link row per car', () => admin.$$eval('#links tbody tr', (rows) => rows.length === 5 &&
      rows.every((r) => /^link-(ok|warn|bad)$/.test(r.className) && r.children[1].textContent === r.className.slice(5))));
    const linkCars = await admin.$$eval('#links tbody tr', (rows) => rows.map((r) => r.dataset.car).sort());
    const listCars = await admin.$$eval('#cars tbody tr', (rows) => rows.map((r) => r.dataset.car).sort());
    assert.deepEqual(linkCars, listCars, 'the Links table has the Cars table\'s cars');
    await until('the host\'s 5 laps', () => admin.$eval('#laps', (e) => e.value === '5'));
    await until('SPEEDWY on offer', () => admin.$$eval('#track-select option', (o) => o.some((x) => x.value === 'SPEEDWY')));
    assert.equal(await admin.$eval('#track-select', (e) => e.value), '', 'no track selected yet');
    // Selected elsewhere (the command box here): the list shows it, not its first entry.
    await admin.type('#command', 'track SPEEDWY');
    await admin.keyboard.press('Enter');
    await until('the track', () => live.$eval('#track', (e) => e.textContent === 'SPEEDWY'));
    await until('the list follows', () => admin.$eval('#track-select', (e) => e.value === 'SPEEDWY'));
    assert.notEqual(await admin.$eval('#track-select option:nth-child(2)', (o) => o.value), 'SPEEDWY');

    // Every command shows its reply: a refusal marked with its reason, a kick by its button.
    await admin.type('#command', 'set laps abc');
    await admin.keyboard.press('Enter');
    await until('the refusal shown', () => admin.$$eval('#output .refused', (s) =>
      s.some((x) => x.textContent === "! set laps: 'abc' is not a whole number\n")));
    const kickCar = await admin.$$eval('#cars tbody tr', (rows) => rows.find((r) => r.children[1].textContent === 'Kick1').dataset.car);
    await admin.click('#cars tbody tr[data-car="' + kickCar + '"] button');
    await until('the kick answered', async () => (await output(admin)).endsWith('> kick ' + kickCar + '\ncar ' + kickCar + ' kicked\n'));
    await until('four cars left', () => admin.$$eval('#cars tbody tr', (r) => r.length === 4));
    await admin.type('#command', 'kick ' + kickCar);
    await admin.keyboard.press('Enter');
    await until('a kick refused', async () => (await output(admin)).endsWith('! no car ' + kickCar + '\n'));
    await admin.click('[data-command="practice"]');
    await until('the console answer', async () => (await output(admin)).endsWith('> practice\nok\n'));

    // The live page: rows, moving markers, the flag.
    await until('green in practice', async () => (await flagOf(live)) === 'green');
    await until('four standings rows', () => live.$$eval('#standings tbody tr', (r) => r.length === 4));
    const before = await until('four markers', async () => { const m = await markers(live); return m.length === 4 && m; });
    assert.equal(await checkMarkers(live, 'practice start'), 4);
    await new Promise((r) => setTimeout(r, 700));
    const after = await markers(live);
    assert.equal(after.length, 4);
    assert.ok(after.some((m, i) => m !== before[i]), 'the markers move: ' + before + ' / ' + after);
    const names = await live.$$eval('#standings tbody td.name', (tds) => tds.map((t) => t.textContent).sort());
    assert.deepEqual(names, ['Sim1', 'Sim2', 'Sim3', 'VeryLongDriverName1']);
    // The page builds its state from the stream's small updates: the same as the API's.
    await checkStateAsApi(live, base, 'practice');
    // Each row carries its marker's colour.
    for (const car of await live.$$eval('#markers .marker', (gs) => gs.map((g) => g.dataset.car))) {
      const fill = await live.$eval('#markers .marker[data-car="' + car + '"] circle', (c) => {
        const probe = document.createElement('span');
        probe.style.setProperty('color', c.getAttribute('fill'));
        document.body.appendChild(probe);
        const rgb = getComputedStyle(probe).color;
        probe.remove();
        return rgb;
      });
      assert.equal((await rowOf(live, car)).swatch, fill, 'car ' + car + "'s row in its marker's colour");
    }

    // A yellow flag from the admin shows on the live page.
    await admin.click('[data-command="yellow"]');
    await until('the yellow flag', async () => (await flagOf(live)) === 'yellow');
    assert.equal(await live.$eval('#flag', (e) => getComputedStyle(e).backgroundColor), 'rgb(242, 201, 76)');
    await live.screenshot({ path: path.join(outDir, 'live-yellow-desktop.png') });
    await admin.click('[data-command="green"]');
    await until('green again', async () => (await flagOf(live)) === 'green');

    // Laps: the field follows the host while untouched ...
    await admin.type('#command', 'set laps 4');
    await admin.keyboard.press('Enter');
    await until('the field follows the host', () => admin.$eval('#laps', (e) => e.value === '4'));
    // ... keeps what the operator typed, marked, while the host's state flows in ...
    await admin.click('#laps', { clickCount: 3 });
    await admin.type('#laps', '3');
    assert.ok(await admin.$eval('#laps', (e) => e.classList.contains('changed')));
    assert.ok(await visible(admin, '[data-pending="laps"]'));
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(await admin.$eval('#laps', (e) => e.value), '3', 'a live update overwrote the typed value');
    await admin.screenshot({ path: path.join(outDir, 'admin-changed-desktop.png') });
    // ... and is plain again once applied.
    await admin.click('[data-command-from="laps"]');
    await until('laps applied', async () => (await output(admin)).endsWith('> set laps 3\nlaps = 3\n'));
    await until('no longer marked', async () => !(await visible(admin, '[data-pending="laps"]')));
    assert.ok(!(await admin.$eval('#laps', (e) => e.classList.contains('changed'))));

    await until('a lap time', () => live.$$eval('#standings tbody tr', (rows) =>
      rows.some((r) => /^\d+:\d\d\.\d{3}$/.test(r.children[5].textContent))));
    await live.screenshot({ path: path.join(outDir, 'live-desktop.png') });
    await admin.screenshot({ path: path.join(outDir, 'admin-desktop.png') });
    await until('rows on the phone', () => phone.$$eval('#standings tbody tr', (r) => r.length === 4));
    await checkNoSidewaysScroll(phone, 'practice on the phone');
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

    // The race, started by clicking: the field bunched on the grid, green
    // after the pace lap, the long-named car's line dead after its first lap,
    // then the finish.
    await admin.click('[data-command="race"]');
    await until('the race session', () => live.$eval('#session', (e) => e.textContent.startsWith('race')));
    let samples = 0;
    await until('the race green', async () => {
      samples += (await checkMarkers(live, 'the pace lap')) > 0 ? 1 : 0;
      return (await flagOf(live)) === 'green';
    }, 30000);
    assert.ok(samples > 0, 'markers checked on the pace lap');
    await until('laps to go', () => live.$eval('#laps-to-go', (e) => /^[0-3]$/.test(e.textContent)));
    await checkStateAsApi(live, base, 'the race');
    const longCar = await live.$eval('#standings tbody tr:has(td[title="VeryLongDriverName1"])', (tr) => tr.dataset.car);
    await until('its first lap', async () => (await rowOf(live, longCar)).laps >= 1, 20000);
    longSim.kill('SIGKILL');
    const gone = await until('the car out', async () => { const r = await rowOf(live, longCar); return r && r.out && r; });
    assert.equal(gone.gap, 'out');
    assert.ok(gone.laps >= 1, 'its laps stay');
    await until('no marker for it', async () => !(await markers(live)).some((m) => m.startsWith(longCar + '@')));
    await checkMarkers(live, 'mid-race');
    await until('the chequered flag', async () => (await flagOf(live)) === 'chequered', 40000);
    await until('every car finished', () => live.$$eval('#standings tbody tr', (rows) =>
      rows.filter((r) => r.classList.contains('finished')).length === 3), 30000);
    const places = await live.$$eval('#standings tbody tr', (rows) => rows.map((r) => r.querySelector('td.gap').textContent));
    assert.deepEqual(places, ['P1', 'P2', 'P3', 'out'], 'the car that left stays, behind those who finished');
    assert.equal((await rowOf(live, longCar)).laps, gone.laps);
    const intervals = await live.$$eval('#standings tbody td.interval', (tds) => tds.map((t) => t.textContent));
    assert.equal(intervals[0], '', 'the leader has no interval');
    assert.ok(intervals.slice(1, 3).every((t) => /^\+(\d+\.\d{3}|\d+ laps?)$/.test(t)), 'intervals: ' + intervals);

    // Practice and the race among the earlier sessions, the race with its lap chart.
    await until('both sessions in the results', () => live.$$eval('#results .results-session', (d) => d.length === 2), 15000);
    const lines = await live.$$eval('#results .results-session:first-child .lapchart polyline', (p) => p.length);
    assert.equal(lines, 4, 'one lap chart line per car that completed a lap');
    const raceRows = await live.$$eval('#results .results-session:first-child tbody tr', (rows) =>
      rows.map((r) => r.querySelector('td.result-status .full').textContent));
    assert.deepEqual(raceRows, ['finished', 'finished', 'finished', 'disconnected']);
    // A long name is cut with an ellipsis inside the chart, whole on hover.
    const label = await live.$eval('#results .results-session:first-child .lapchart', (svg, car) => {
      const t = Array.from(svg.querySelectorAll('text.driver')).find((x) => x.querySelector('title').textContent.startsWith(car + ' '));
      const box = t.getBBox();
      return { shown: t.lastChild.textContent, title: t.querySelector('title').textContent,
        right: box.x + box.width, width: svg.viewBox.baseVal.width };
    }, longCar);
    assert.equal(label.title, longCar + ' VeryLongDriverName1');
    assert.ok(label.shown.endsWith('\u2026') && label.shown.length < label.title.length, 'cut: ' + label.shown);
    assert.ok(label.right <= label.width, 'the label ends inside the chart');
    const chartPlaces = await live.$$eval('#results .results-session:first-child .lapchart text', (t) =>
      t.map((x) => x.textContent).filter((x) => /^P\d+$/.test(x)));
    assert.deepEqual(chartPlaces, ['P1', 'P2', 'P3', 'P4']);

    // The archive: every session in the results folder, this meeting's and the
    // earlier one's, grouped by date, newest first; each opens its table and
    // a race its lap chart.
    assert.match(host.output, /results archive: skipped 20261120-203000-s3-race-OVAL\.json: not JSON/);
    await until('the archive lists three sessions', () => live.$$eval('#archive .archive-session', (d) => d.length === 3), 15000);
    const meetings = await live.$$eval('#archive .archive-meeting', (ms) => ms.map((m) => ({
      date: m.dataset.date, sessions: Array.from(m.querySelectorAll('summary')).map((s) => s.textContent) })));
    assert.equal(meetings.length, 2, 'two meetings: ' + JSON.stringify(meetings));
    assert.ok(meetings[0].date > meetings[1].date, 'newest meeting first');
    assert.equal(meetings[1].date, '2026-11-20');
    assert.match(meetings[0].sessions[0], /#2 race, 3 laps - SPEEDWY/);
    assert.match(meetings[0].sessions[1], /#1 practice - SPEEDWY/);
    assert.match(meetings[1].sessions[0], /#2 race, 3 laps - OVAL - Earlier Winner \(2 cars\)/);
    const thisRace = '#archive .archive-meeting:first-child details.archive-session:first-of-type';
    // The live page is a background tab here (the admin and phone pages came later): a mouse click would wait
    // for a frame that a background tab never draws, so the summaries are clicked in the page.
    await live.$eval(thisRace + ' summary', (e) => e.click());
    await until('the race opened', () => live.$$eval(thisRace + ' .results-session tbody tr', (r) => r.length === 4));
    assert.deepEqual(await live.$$eval(thisRace + ' tbody td.result-status .full', (t) => t.map((x) => x.textContent)),
      ['finished', 'finished', 'finished', 'disconnected']);
    assert.equal(await live.$$eval(thisRace + ' .lapchart polyline', (p) => p.length), 4, 'the race\'s lap chart');
    const earlier = '#archive .archive-meeting:nth-child(2) .archive-session';
    await live.$eval(earlier + ' summary', (e) => e.click());
    await until('the earlier race opened', () => live.$$eval(earlier + ' .results-session td.name', (t) =>
      t.map((x) => x.textContent).join('|') === 'Earlier Winner|=Second'));
    assert.equal(await live.$$eval(earlier + ' .lapchart polyline', (p) => p.length), 2);
    const csv = fs.readdirSync(resultsDir).filter((f) => f.endsWith('-race-SPEEDWY.csv'));
    assert.equal(csv.length, 1);
    assert.match(fs.readFileSync(path.join(resultsDir, csv[0]), 'utf8').split('\n')[0], /,lap_times,total_ms,gap_ms,/);

    // The race's replay, linked from its entry: played, checked against its results, exported.
    const replayHref = await live.$eval(thisRace + ' summary a.replay-link', (a) => a.getAttribute('href'));
    const raceId = await live.$eval(thisRace, (e) => e.dataset.id);
    assert.equal(replayHref, '/replay/' + raceId);
    assert.equal(await live.$eval('#results .results-session:first-child h3 a.replay-link', (a) => a.getAttribute('href')),
      replayHref, 'the earlier session links to it too');
    assert.equal(await live.$$eval('#archive .archive-meeting:nth-child(2) a.replay-link', (a) => a.length), 0,
      'no link where the folder holds no replay');
    await checkReplay(browser, base, raceId, resultsDir);

    await live.screenshot({ path: path.join(outDir, 'live-finish-desktop.png'), fullPage: true });
    if (docsDir) await live.screenshot({ path: path.join(docsDir, 'live-timing.png'), fullPage: true });
    await until('the results on the phone', () => phone.$$eval('#results .results-session', (d) => d.length === 2), 15000);
    await checkNoSidewaysScroll(phone, 'the results on the phone');
    await phone.screenshot({ path: path.join(outDir, 'live-finish-phone.png'), fullPage: true });
    assert.equal(await sim.exited, 0, 'every car finished its race');
    assert.deepEqual(missing, [], 'every file the page asked for was there');
    // One whole state when the page opened, then updates: far fewer bytes a
    // state than whole ones.
    assert.ok(stream.state >= 1 && stream.delta > 10 * stream.state, 'updates: ' + JSON.stringify(stream));

    // Quit from the page: the host ends with status 0.
    await admin.click('#quit');
    assert.equal(await Promise.race([host.exited, new Promise((r) => setTimeout(() => r('still running'), 10000))]), 0);
    assert.ok(!host.output.includes('> set laps 77'), 'the foreign page ran nothing');
    assert.ok(!host.output.includes(token), 'the token is never logged');
    assert.match(host.output, /> practice \(admin from 127\.0\.0\.1:\d+\)/);
    assert.match(host.output, /web: wrong admin token from 127\.0\.0\.1:\d+\n/);
  } finally {
    if (browser) await browser.close();
    if (other) other.close();
    for (const p of [sim, longSim, kickSim, host]) if (p && p.exitCode === null) p.kill();
  }
});

// The meeting program on the live page: a host whose program waits for its
// scheduled start an hour from now shows the next meeting with a countdown
// that moves; the schedule taken away through the admin API (`meeting set`,
// as the console runs it), it waits for drivers and says for how many.
test('the meeting program on the live page', { timeout: 60000 }, async () => {
  const dir = path.join(outDir, 'meeting');
  fs.mkdirSync(dir, { recursive: true });
  const token = 'meeting-test-token-' + Math.random().toString(36).slice(2, 12) + '-0123456789';
  const tokenFile = path.join(dir, 'admin.token');
  fs.writeFileSync(tokenFile, token + '\n', { mode: 0o600 });
  const at = new Date(Date.now() + 3600 * 1000);
  const startsAt = String(at.getUTCHours()).padStart(2, '0') + ':' + String(at.getUTCMinutes()).padStart(2, '0') + ' UTC';
  const config = path.join(dir, 'meeting.toml');
  fs.writeFileSync(config, '[meeting]\nmin-cars = 2\npractice = "30s"\nrace-laps = 2\nschedule = ["' + startsAt + '"]\n');
  const [gamePort, webPort] = [await freePort(), await freePort()];
  const base = 'http://127.0.0.1:' + webPort;
  const host = start(hostBin, ['--config', config, '-p', String(gamePort), '--http', String(webPort),
    '--admin-token-file', tokenFile], path.join(dir, 'host.log'));
  let browser = null;
  try {
    await until('the host', () => host.output.includes('live timing on ' + base + '/'), 10000);
    // The first snapshot with the program in it comes with the loop's first pass after the banner.
    const state = await until('the program in the state', async () => {
      const s = await (await fetch(base + '/api/state')).json();
      return s.program ? s : null;
    }, 10000);
    assert.equal(state.program.next_start, startsAt);
    assert.ok(Math.abs(state.program.next_start_ms - at.getTime()) <= 60000, 'the next start is the hour to come');

    browser = await launchChromium(dir);
    const live = await browser.newPage();
    await live.setViewport({ width: 1280, height: 800 });
    await live.goto(base + '/');
    const text = (id) => live.$eval('#' + id, (e) => (e.closest('[hidden]') ? null : e.textContent));
    const countdown = /^(\d+:)?\d+:\d\d$/;
    const seconds = (t) => t.split(':').reduce((sum, part) => sum * 60 + Number(part), 0);
    const meetingIn = new RegExp('^' + startsAt + ' \\(in ((\\d+:)?\\d+:\\d\\d)\\)$');
    await until('the next meeting', async () => meetingIn.test((await text('next-meeting')) || ''));
    assert.equal(await text('program'), 'meeting 1: waiting for its start');
    const next = await text('next');
    assert.match(next, /^meeting 1 in (\d+:)?\d+:\d\d$/);
    const before = seconds(next.split(' in ')[1]);
    assert.ok(before > 55 * 60 && before <= 3600, 'the start an hour away: ' + next);
    // The countdown moves between the host's snapshots.
    await new Promise((r) => setTimeout(r, 2500));
    const after = seconds((await text('next')).split(' in ')[1]);
    assert.ok(after < before && after >= before - 4, 'counted down from ' + before + ' to ' + after);
    assert.match((await text('next-meeting')).match(meetingIn)[1], countdown);
    await live.screenshot({ path: path.join(dir, 'live-meeting-scheduled.png') });

    // The admin API runs the console's `meeting set`: without the schedule
    // the program waits for drivers at once.
    const reply = await (await fetch(base + '/api/command', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ command: 'meeting set schedule none' }),
    })).json();
    assert.deepEqual(reply, { ok: true, lines: ['meeting schedule none'] });
    await until('the wait for drivers', async () => (await text('program')) === 'meeting 1: waiting for 2 more drivers');
    assert.equal(await text('next'), 'track');
    assert.equal(await text('next-meeting'), null);
    await live.screenshot({ path: path.join(dir, 'live-meeting-waiting.png') });
    assert.ok(!host.output.includes(token), 'the token is never logged');
  } finally {
    if (browser) await browser.close();
    if (host.exitCode === null) host.kill();
  }
});

// The championship on the live page: a results folder holding the fixture
// season (a renamed driver, a tie on points, dropped results, a disqualified
// winner, a damaged and a foreign file) shows the API's table row for row,
// the dropped results struck through; a race run on the host then ends and
// the table counts it without a reload.
test('the championship on the live page', { timeout: 90000 }, async () => {
  const dir = path.join(outDir, 'championship');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const season = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../fixtures/championship/results');
  const resultsDir = path.join(dir, 'results');
  fs.cpSync(season, resultsDir, { recursive: true });
  const token = 'championship-test-token-' + Math.random().toString(36).slice(2, 12);
  const tokenFile = path.join(dir, 'admin.token');
  fs.writeFileSync(tokenFile, token + '\n', { mode: 0o600 });
  const config = path.join(dir, 'season.toml');
  fs.writeFileSync(config, '[championship]\nname = "Winter Cup"\nsessions = ["race", "qualifying"]\n' +
    'fastest_lap_points = 1\npole_points = 1\ndrop_worst = 1\naliases = { "Sim 1" = "Sim1" }\n');
  const [gamePort, webPort] = [await freePort(), await freePort()];
  const base = 'http://127.0.0.1:' + webPort;
  const host = start(hostBin, ['--config', config, '-p', String(gamePort), '--http', String(webPort),
    '--admin-token-file', tokenFile, '--results', resultsDir, '--laps', '2', '--track-length', '6000'],
  path.join(dir, 'host.log'));
  let browser = null, sim = null;
  const command = async (line) => (await fetch(base + '/api/command', {
    method: 'POST',
    headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: JSON.stringify({ command: line }),
  })).json();
  // The table as the page shows it, and as the API says it should be.
  const shown = (page) => page.$$eval('#championship tbody tr', (rows) => rows.map((r) => Array.from(r.cells).map((c) =>
    c.textContent + (c.classList.contains('dropped') ? ' dropped' : ''))));
  const expected = async () => (await (await fetch(base + '/api/championship')).json()).standings.map((d) =>
    [String(d.position), d.driver, String(d.points), String(d.wins),
      ...d.results.map((r) => (!r.present ? '-' : r.disqualified ? 'DQ' : String(r.points)) + (r.dropped ? ' dropped' : ''))]);
  try {
    await until('the host', () => host.output.includes('live timing on ' + base + '/'), 10000);
    assert.match(host.output, /results archive: skipped 20261210-200000-s1-race-OVAL\.json: not JSON/);
    browser = await launchChromium(dir);
    const live = await browser.newPage();
    await live.setViewport({ width: 1280, height: 800 });
    await live.goto(base + '/');
    await until('the championship', async () => (await shown(live)).length === 5);
    assert.equal(await live.$eval('#championship-name', (e) => e.textContent), 'Winter Cup');
    const before = await shown(live);
    assert.deepEqual(before, await expected());
    assert.deepEqual(before.map((r) => r.slice(0, 4).join(' ')),
      ['1 Alpha 51 2', '2 Bravo 37 1', '3 Sim1 37 0', '4 Delta 31 0', '5 Charlie 10 0']);
    assert.deepEqual(before[4].slice(4), ['0', '10', '- dropped', 'DQ']);
    assert.equal(await live.$$eval('#championship thead th.session', (t) => t.length), 4);
    const csv = await fetch(base + '/api/championship.csv');
    assert.equal(csv.headers.get('content-type'), 'text/csv; charset=utf-8');
    assert.match(await csv.text(), /^position,driver,points,wins,2026-12-01 qualifying OVAL,/);

    // One car races two laps: the table counts the race once it has ended.
    sim = start(simBin, ['--port', String(gamePort), '--track-length', '6000', '--speed', '100', '--seconds', '60',
      '--cars', '1', '--laps', '2'], path.join(dir, 'sim.log'));
    await until('the car and its tracks', () => / tracks\n/.test(host.output), 15000);
    assert.equal((await command('track SPEEDWY')).ok, true);
    assert.equal((await command('race')).ok, true);
    await until('the race in the championship', async () =>
      (await live.$$eval('#championship thead th.session', (t) => t.length)) === 5, 40000);
    const after = await shown(live);
    assert.deepEqual(after, await expected());
    const raced = after.filter((r) => !r[8].startsWith('-'));
    assert.equal(raced.length, 1, 'one car in the new race');
    assert.equal(raced[0][8], '26', 'the new race: a win and the fastest lap');
    await live.screenshot({ path: path.join(dir, 'live-championship.png'), fullPage: true });

    const phone = await browser.newPage();
    await phone.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await phone.goto(base + '/');
    await until('the championship on the phone', async () => (await shown(phone)).length === 5);
    await checkNoSidewaysScroll(phone, 'the championship on the phone');
    assert.ok(!host.output.includes(token), 'the token is never logged');
  } finally {
    if (browser) await browser.close();
    for (const p of [sim, host]) if (p && p.exitCode === null) p.kill();
  }
});

// The page on a replay written here by the format's description, opened from
// disk: the standings it works out at the line, the flag and the lap chart
// at the cursor, play and pause, the export; then damaged files, each shown
// up to its damage with the line that says where it stops.
test('the replay page on a written replay, from disk', { timeout: 60000 }, async () => {
  const dir = path.join(outDir, 'replay-fixture');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const race = fixtureRace();
  const carNumbers = race.cars.map((c) => c.car);
  let browser = null;
  try {
    browser = await launchChromium(dir);
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('request', (r) => { if (!r.url().startsWith('file:') && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) errors.push('asked for ' + r.url()); });
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto(replayCopy(race.bytes, path.join(dir, 'race.html')));
    await replayReady(page);
    let shown = await replayShown(page);
    assert.equal(shown.error, null);
    assert.equal(shown.tick, 0);
    assert.equal(shown.flag, 'none');

    // Every car past the line of lap 1, the leader not yet at lap 2's.
    const lap1 = Math.max(...carNumbers.map((c) => race.crossings.get(c)[0])) + 1;
    await scrubTo(page, lap1);
    shown = await replayShown(page);
    assert.deepEqual(shown.rows, expectedAtLap(race.crossings, carNumbers, 1, race.green, race.tps));
    assert.equal(shown.flag, 'green');
    assert.equal(shown.lapsToGo, '2');
    assert.equal(shown.chartLap, 2, 'the lap the leader drives is marked');
    assert.deepEqual(shown.markers, [2, 3, 4]);
    await page.screenshot({ path: path.join(dir, 'replay-lap1.png'), fullPage: true });
    const phone = await browser.newPage();
    await phone.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await phone.goto(page.url());
    await replayReady(phone);
    await scrubTo(phone, lap1);
    await checkNoSidewaysScroll(phone, 'the replay on a phone');
    await phone.screenshot({ path: path.join(dir, 'replay-phone.png'), fullPage: true });
    await phone.close();

    // The end: the finishers by place, the car that left kept, out, with its lap.
    await scrubTo(page, shown.end);
    shown = await replayShown(page);
    assert.deepEqual(shown.rows.map((r) => [r.car, r.gap, r.laps]), [[2, 'P1', 3], [3, 'P2', 3], [4, 'out', 1]]);
    assert.equal(shown.flag, 'chequered');
    assert.equal(shown.lapsToGo, '0');
    assert.equal(shown.chartLap, 3);
    assert.deepEqual(shown.markers, [2, 3], 'no marker for the car that left');
    assert.equal(await page.$$eval('#lapchart polyline', (p) => p.length), 3);

    // Played at x16 from the start, it moves on by itself, and stays where paused.
    await scrubTo(page, 0);
    await page.$eval('button.speed[data-speed="16"]', (e) => e.click());
    await page.$eval('#play', (e) => e.click());
    await until('the green while playing', async () => (await replayShown(page)).flag === 'green', 10000);
    await page.$eval('#play', (e) => e.click());
    const paused = (await replayShown(page)).tick;
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await replayShown(page)).tick, paused, 'paused');
    assert.ok(paused > race.green, 'played past the green: ' + paused);

    // A copy opened from disk exports itself, byte for byte; of a torn file,
    // the blocks before the damage, as the command line's export would.
    const downloads = path.join(dir, 'downloads');
    fs.mkdirSync(downloads);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    const exported = async (name) => {
      await page.$eval('#export', (e) => e.click());
      const file = path.join(downloads, name);
      await until('the exported ' + name, () => fs.existsSync(file) && fs.statSync(file).size > 0);
      return file;
    };
    const saved = await exported('race.html');
    assert.ok(fs.readFileSync(saved).equals(fs.readFileSync(path.join(dir, 'race.html'))), 'the export is the file itself');
    const torn = race.bytes.subarray(0, race.blockStarts[8] + 7);
    await page.goto(replayCopy(torn, path.join(dir, 'torn.html')));
    await replayReady(page);
    assert.ok(fs.readFileSync(await exported('torn.html')).equals(
      fs.readFileSync(replayCopy(torn.subarray(0, race.blockStarts[8]), path.join(dir, 'torn-whole-blocks.html')).slice(7))));
    const again = await browser.newPage();
    await again.goto('file://' + saved);
    await replayReady(again);
    await scrubTo(again, lap1);
    assert.deepEqual((await replayShown(again)).rows, expectedAtLap(race.crossings, carNumbers, 1, race.green, race.tps));
    await again.close();

    // Damaged files: what came before the damage, and where it is.
    const { blockStarts } = race;
    const flipped = Buffer.from(race.bytes);
    flipped[blockStarts[5] + 6] ^= 0x20;
    const version = Buffer.from(race.bytes);
    version[8] = 2;
    const bad = appendBlock(fixtureRace({ end: false }).bytes, 600, [[Rec.FLAG, 600, [...uv(2), 0]],
      [Rec.LAP, 601, [...uv(99), ...sv(1), ...sv(-1)]]]);
    const cases = [
      { name: 'torn', bytes: race.bytes.subarray(0, blockStarts[8] + 7),
        error: 'damaged at byte ' + blockStarts[8] + ': block ends past the end of the file', end: 8 * 30 - 2 },
      { name: 'crc', bytes: flipped, error: 'damaged at byte ' + blockStarts[5] + ': CRC does not match', end: 5 * 30 - 2 },
      { name: 'record', bytes: bad.bytes, error: 'damaged at byte ' + bad.at[1] + ': LAP: car 99 out of range', end: 600, flag: 'yellow' },
      { name: 'no END', bytes: fixtureRace({ end: false }).bytes, error: 'The recording stops here', end: shown.end },
      { name: 'magic', bytes: Buffer.from('OVRQ\r\n\x1a\n\x01\x1e'), error: 'Cannot play this file: not a replay file', end: 0, rows: 0 },
      { name: 'version', bytes: version, error: 'Cannot play this file: replay version 2 is not supported', end: 0, rows: 0 },
    ];
    for (const c of cases) {
      await page.goto(replayCopy(c.bytes, path.join(dir, 'damaged-' + c.name.replace(' ', '-') + '.html')));
      await replayReady(page);
      const at = await replayShown(page);
      assert.ok(at.error && at.error.includes(c.error), c.name + ': ' + at.error);
      assert.equal(at.end, c.end, c.name + ': shown up to');
      assert.equal(at.rows.length, c.rows ?? 3, c.name + ': rows');
      if (c.flag) {
        await scrubTo(page, at.end);
        assert.equal((await replayShown(page)).flag, c.flag, c.name + ': the record before the damage');
      }
    }
    await page.screenshot({ path: path.join(dir, 'replay-damaged.png'), fullPage: true });
    assert.deepEqual(errors, []);
  } finally {
    if (browser) await browser.close();
  }
});
