// Admin: the console's commands over POST /api/command with the token in a
// header. The token stays in this page's memory only (no cookie, no storage).
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  let token = '';
  const phases = ['connected', 'identified', 'track menu', 'track selected', 'in session'];

  // One line of the console panel; `cls` marks it (a refusal, a bare "ok").
  function show(line, cls) {
    const out = $('output');
    const span = document.createElement('span');
    span.textContent = line + '\n';
    if (cls) span.className = cls;
    out.appendChild(span);
    out.scrollTop = out.scrollHeight;
  }

  // A command's reply: its lines; "ok" when it answered none; the reason,
  // marked, when it did nothing (or the request failed).
  function showReply(body) {
    for (const l of body.lines || []) show(l);
    if (!body.ok) show('! ' + body.error, 'refused');
    else if (!body.lines || body.lines.length === 0) show('ok', 'muted');
  }

  async function run(command) {
    const response = await fetch('/api/command', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Authorization': 'Bearer ' + token },
      body: JSON.stringify({ command: command }),
    });
    let body = null;
    try { body = await response.json(); } catch (e) { body = { ok: false, error: 'HTTP ' + response.status }; }
    return { status: response.status, body: body };
  }

  // The console's commands, as the host lists them (GET /api/commands), become
  // the command box's suggestions: one per command the web may run, and one
  // per race setting for set.
  async function loadHints() {
    let body = null;
    try {
      const response = await fetch('/api/commands', { headers: { 'Authorization': 'Bearer ' + token } });
      if (!response.ok) return;
      body = await response.json();
    } catch (e) { return; }
    const hints = $('command-hints');
    hints.textContent = '';
    const add = (value, label) => {
      const o = document.createElement('option');
      o.value = value;
      o.label = label;
      hints.appendChild(o);
    };
    for (const c of body.commands || []) {
      if (!c.web) continue;
      // The line of help that covers it, else its usage.
      add(c.name + (c.args ? ' ' : ''), c.help ? c.help.replace(/\s+/g, ' ') : c.name + (c.args ? ' ' + c.args : ''));
      if (c.name !== 'set') continue;
      for (const s of body.settings || [])
        add('set ' + s.name + ' ', 'set ' + s.name + ' <' + s.min + '..' + s.max + '> (default ' + s.default +
            ') - ' + s.help);
    }
  }

  // Every command shows its reply: its lines, "ok", or the reason, also when
  // the request itself failed.
  async function command(line) {
    show('> ' + line);
    let r;
    try {
      r = await run(line);
    } catch (e) {
      r = { status: 0, body: { ok: false, error: 'no answer from the host (' + e.message + ')' } };
    }
    showReply(r.body);
    return r;
  }

  // The fields that set something on the host show what the host has (its
  // live state), until the operator edits one: that one keeps the typed value,
  // marked as not applied, until its command succeeds or the host has that
  // value anyway.
  const fields = {
    track: { el: $('track-select'), live: (s) => s.track || '', apply: (v) => 'track ' + v },
    laps: { el: $('laps'), live: (s) => (s.settings && s.settings.laps !== undefined ? String(s.settings.laps) : ''),
            apply: (v) => 'set laps ' + v },
  };
  function mark(name, edited) {
    const f = fields[name];
    f.edited = edited;
    f.el.classList.toggle('changed', edited);
    document.querySelector('[data-pending="' + name + '"]').hidden = !edited;
  }
  function follow(s) {
    for (const name of Object.keys(fields)) {
      const f = fields[name];
      const value = f.live(s);
      if (f.edited && f.el.value === value) mark(name, false);
      if (!f.edited && f.el.value !== value) f.el.value = value;
    }
  }
  for (const name of Object.keys(fields)) {
    const f = fields[name];
    const edit = () => {
      const s = window.ovalhub.state;
      mark(name, !s || f.el.value !== f.live(s));
    };
    f.el.addEventListener('input', edit);
    f.el.addEventListener('change', edit);
    document.querySelector('[data-command-from="' + name + '"]').addEventListener('click', async () => {
      // Sent as it stands: the host refuses a wrong or missing value, with its reason.
      const r = await command(f.apply(f.el.value.trim()).trim());
      if (r.body.ok) {
        mark(name, false);
        if (window.ovalhub.state) follow(window.ovalhub.state);
      }
    });
  }

  $('login-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    token = $('token').value.trim();
    const r = await run('list');
    if (r.status === 200) {
      $('login').hidden = true;
      $('controls').hidden = false;
      $('token').value = '';
      show('> list');
      showReply(r.body);
      loadHints();
    } else {
      token = '';
      $('login-error').textContent = r.body.error || ('HTTP ' + r.status);
    }
  });

  document.querySelectorAll('[data-command]').forEach((b) =>
    b.addEventListener('click', () => command(b.dataset.command)));
  $('command-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const line = $('command').value.trim();
    if (line) command(line);
    $('command').value = '';
  });
  $('quit').addEventListener('click', () => {
    if (confirm('Stop the host? Every car loses its connection.')) command('quit');
  });

  let trackKey = '';
  let lastCars = null;
  window.ovalhub.onState((s) => {
    // The tracks on offer, and the selected one even when it is no longer
    // on offer; a blank entry while none is selected.
    const offered = s.tracks.slice();
    if (s.track && !offered.some((t) => t.short === s.track)) offered.unshift({ short: s.track, long: '' });
    const key = offered.map((t) => t.short).join(' ');
    if (key !== trackKey) {
      trackKey = key;
      const select = $('track-select');
      const keep = select.value;
      select.textContent = '';
      const none = document.createElement('option');
      none.value = '';
      none.textContent = '(no track selected)';
      select.appendChild(none);
      for (const t of offered) {
        const o = document.createElement('option');
        o.value = t.short;
        o.textContent = t.short + (t.long ? ' - ' + t.long : '');
        select.appendChild(o);
      }
      select.value = keep;
      if (select.value !== keep) mark('track', false);  // what was picked is gone
    }
    follow(s);
    // Rebuilt only when the field changes, so a click never lands on a row being replaced.
    const carsKey = s.cars.map((c) => c.car + ':' + c.name + ':' + c.phase).join(' ');
    if (carsKey === lastCars) return;
    lastCars = carsKey;
    const body = document.querySelector('#cars tbody');
    body.textContent = '';
    for (const c of s.cars) {
      const tr = document.createElement('tr');
      tr.dataset.car = c.car;
      for (const [text, cls] of [[c.car], [c.name || '-', 'name'], [phases[c.phase] || c.phase]]) {
        const td = document.createElement('td');
        td.textContent = text;
        if (cls) td.className = cls;
        tr.appendChild(td);
      }
      const td = document.createElement('td');
      const kick = document.createElement('button');
      kick.textContent = 'Kick';
      kick.className = 'danger';
      kick.addEventListener('click', () => {
        if (confirm('Kick car ' + c.car + '?')) command('kick ' + c.car);
      });
      td.appendChild(kick);
      // A ban by the driver's name, which a redial cannot shed (the console's
      // `ban` takes an address too). A name holding a double quote cannot be
      // quoted on the command line: the command box is the way then.
      if (c.name && !c.name.includes('"')) {
        const ban = document.createElement('button');
        ban.textContent = 'Ban';
        ban.className = 'danger';
        ban.title = 'refuse this driver at the handshake from now on (unban undoes it)';
        ban.addEventListener('click', () => {
          if (confirm('Ban driver ' + c.name + ' (car ' + c.car + ')?')) command('ban "' + c.name + '"');
        });
        td.append(' ', ban);
      }
      tr.appendChild(td);
      body.appendChild(tr);
    }
  });

  // The cars' link figures, every two seconds while logged in; the row's
  // colour is the host's verdict (ok, warn, bad).
  async function refreshLinks() {
    if ($('controls').hidden) return;
    let cars;
    try {
      const response = await fetch('/api/cars');
      if (!response.ok) return;
      cars = (await response.json()).cars;
    } catch (e) {
      return;
    }
    const body = document.querySelector('#links tbody');
    body.textContent = '';
    $('no-links').hidden = cars.length > 0;
    for (const c of cars) {
      const tr = document.createElement('tr');
      tr.dataset.car = c.car;
      tr.className = 'link-' + c.health;
      const t = c.total;
      const trip = c.round_trip_median_ms === null ? '-' : c.round_trip_median_ms + '/' + c.round_trip_p95_ms + ' ms';
      const wrong = [c.verdict, c.advice].filter((x) => x).join('. ');
      const cells = [c.car, c.health, t.packets_in + '/' + t.packets_out, t.damaged_frames,
        t.resent_blocks + ' of ' + t.blocks_out, t.duplicate_blocks, trip, c.lag_ms + ' ms',
        (c.silent_ms / 1000).toFixed(1) + ' s ago', c.bytes_in_per_s + '/' + c.bytes_out_per_s, wrong || '-'];
      cells.forEach((text, i) => {
        const td = document.createElement('td');
        td.textContent = text;
        if (i === 1) td.className = 'health';
        if (i === cells.length - 1) td.className = 'name';
        tr.appendChild(td);
      });
      body.appendChild(tr);
    }
  }
  setInterval(refreshLinks, 2000);
  $('login-form').addEventListener('submit', () => setTimeout(refreshLinks, 300));
})();
