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

  async function command(line) {
    show('> ' + line);
    const r = await run(line);
    showReply(r.body);
    return r;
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
  document.querySelector('[data-command-from="track"]').addEventListener('click', () => {
    const name = $('track-select').value;
    if (name) command('track ' + name);
  });
  document.querySelector('[data-command-from="laps"]').addEventListener('click', () =>
    command('set laps ' + parseInt($('laps').value, 10)));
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
    const key = s.tracks.map((t) => t.short).join(' ');
    if (key !== trackKey) {
      trackKey = key;
      const select = $('track-select');
      const keep = select.value;
      select.textContent = '';
      for (const t of s.tracks) {
        const o = document.createElement('option');
        o.value = t.short;
        o.textContent = t.short + (t.long ? ' - ' + t.long : '');
        select.appendChild(o);
      }
      if (keep) select.value = keep;
    }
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
      tr.appendChild(td);
      body.appendChild(tr);
    }
  });
})();
