// Live timing: the host's state from its live stream (/api/events), drawn as
// the status bar, the standings table and the cars on the oval; earlier
// sessions from /api/results with a lap chart each; the results folder's
// sessions of every run from /api/archive; the championship worked out from
// them from /api/championship. Plain JS, no build step.
'use strict';
(function () {
  const svgNs = 'http://www.w3.org/2000/svg';
  const palette = ['#4fb3ff', '#ff7a59', '#8fe36a', '#f2c94c', '#c792ea', '#5ee4d2', '#ff9ad5', '#ffd08a',
                   '#9fb0ff', '#e3f56a', '#ff6b6b', '#7fdbff'];
  const $ = (id) => document.getElementById(id);
  // A car's colour: its marker on the oval, its row's swatch, its lap chart line.
  const color = (car) => palette[car % palette.length];
  const markerRadius = 9;
  // A car that left the session (its line went dead, or it was kicked).
  const isOut = (row) => row.status === 'disconnected' || row.status === 'kicked';
  // The results' status words, and shorter ones for narrow screens.
  const statusShort = { running: 'run', finished: 'fin', disconnected: 'out', kicked: 'kick' };

  function time(ms) {
    if (ms === null || ms === undefined || ms < 0) return '-';
    const m = Math.floor(ms / 60000);
    const s = ((ms % 60000) / 1000).toFixed(3).padStart(6, '0');
    return m + ':' + s;
  }
  function clock(ms) {
    const total = Math.floor(ms / 1000);
    const h = Math.floor(total / 3600), m = Math.floor(total / 60) % 60, s = total % 60;
    return (h ? h + ':' + String(m).padStart(2, '0') : m) + ':' + String(s).padStart(2, '0');
  }
  // A gap or an interval as the host decided it: {laps}, {ms} or null.
  function behind(b) {
    if (!b) return '-';
    if (b.laps) return '+' + b.laps + (b.laps === 1 ? ' lap' : ' laps');
    return '+' + (b.ms / 1000).toFixed(3);
  }
  function gap(row) {
    if (row.position === 1) return 'leader';
    if (row.gap_laps) return behind({ laps: row.gap_laps });
    if (row.gap_ms !== undefined) return row.gap_ms === null ? '-' : behind({ ms: row.gap_ms });
    return behind(row.gap);
  }
  function cell(tr, text, cls) {
    const td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    tr.appendChild(td);
    return td;
  }
  // The car's number after a swatch of its colour on the oval.
  function carCell(tr, car) {
    const td = cell(tr, '', 'car');
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.setProperty('background', color(car));
    td.append(swatch, String(car));
    return td;
  }

  function renderStatus(s) {
    const session = s.session;
    $('session').textContent = session ? session.name + (session.started ? '' : ' (waiting)') : '-';
    $('track').textContent = s.track || '-';
    const flag = session ? session.flag : 'none';
    const el = $('flag');
    el.textContent = flag === 'none' ? '-' : flag === 'pace' ? 'pace lap' : flag;
    el.className = 'flag flag-' + flag;
    el.dataset.flag = flag;
    $('clock').textContent = session && session.started ? clock(session.clock_ms) : '-';
    $('laps-to-go').textContent = session && session.laps_to_go !== null ? session.laps_to_go : '-';
  }

  // The meeting program: what runs now, what comes next and when, counted
  // down on the host's clock (the snapshot's wall_ms against this one's).
  let skewMs = 0;
  function countdown(atMs) {
    return clock(Math.max(0, atMs - (Date.now() + skewMs) + 999));
  }
  function renderProgram(s) {
    if (!$('program-box')) return;
    const p = s.program;
    $('program-box').hidden = !p;
    $('next-box').hidden = !p || !p.next;
    $('next-meeting-box').hidden = !p || p.next_start_ms === null;
    if (!p) return;
    let now = p.state === 'running' ? (p.step || '-') : p.state;
    if (p.state === 'running' && p.step === 'waiting') {
      now = p.waiting_for > 0
        ? 'waiting for ' + p.waiting_for + (p.waiting_for === 1 ? ' more driver' : ' more drivers')
        : 'waiting for its start';
    }
    if (p.state === 'paused' && p.paused_reason) now += ' (' + p.paused_reason + ')';
    if (p.meeting > 0 && p.state !== 'stopped') now = 'meeting ' + p.meeting + ': ' + now;
    $('program').textContent = now;
    if (p.next) $('next').textContent = p.next + (p.next_at_ms !== null ? ' in ' + countdown(p.next_at_ms) : '');
    if (p.next_start_ms !== null) {
      $('next-meeting').textContent = p.next_start + ' (in ' + countdown(p.next_start_ms) + ')';
    }
  }

  function renderStandings(s) {
    const body = document.querySelector('#standings tbody');
    body.textContent = '';
    for (const row of s.standings) {
      const tr = document.createElement('tr');
      tr.dataset.car = row.car;
      const out = isOut(row);
      if (row.finished) tr.classList.add('finished');
      if (row.white && !row.finished && !out) tr.classList.add('white');
      if (out) tr.classList.add('out');
      cell(tr, row.position, 'pos');
      carCell(tr, row.car);
      const name = row.name || ('car ' + row.car);
      cell(tr, name, 'name').title = name;
      cell(tr, Math.max(row.laps, 0), 'laps');
      cell(tr, time(row.last_lap_ms), 'opt');
      cell(tr, time(row.best_lap_ms));
      if (out) cell(tr, 'out', 'gap').title = row.status + ' after lap ' + Math.max(row.laps, 0);
      else cell(tr, row.finished && row.finish_position ? 'P' + row.finish_position : gap(row), 'gap');
      cell(tr, row.position === 1 || out ? '' : behind(row.interval), 'interval');
      body.appendChild(tr);
    }
    $('no-standings').hidden = s.standings.length > 0;
  }

  // The cars still out on the oval. A car stands at its distance along the
  // lap; one that would cover a car ahead of it steps to the next free lane
  // (inside first), so every number stays readable when the field bunches.
  // The leader keeps its place and is drawn last, on top; hovering a marker
  // names its car.
  function renderMarkers(s) {
    const path = $('oval-path');
    const group = $('markers');
    if (!path || !group) return;
    const total = path.getTotalLength();
    const spacing = 2 * markerRadius + 1;
    const lanes = [0, 1, -1, 2, 3, -2, 4, 5];
    const placed = [];
    for (const row of s.standings) {
      if (isOut(row)) continue;
      const along = (row.fraction || 0) * total;
      const p = path.getPointAtLength(along);
      const q = path.getPointAtLength((along + 1) % total);
      const len = Math.hypot(q.x - p.x, q.y - p.y) || 1;
      const nx = -(q.y - p.y) / len, ny = (q.x - p.x) / len;  // to the inside of the (clockwise) oval
      let at = null;
      for (const lane of lanes) {
        const x = p.x + nx * lane * spacing, y = p.y + ny * lane * spacing;
        if (placed.every((m) => Math.hypot(m.x - x, m.y - y) >= spacing)) { at = { x, y }; break; }
      }
      placed.push(Object.assign(at || { x: p.x, y: p.y }, { row }));
    }
    const seen = new Set(placed.map((m) => String(m.row.car)));
    for (const g of Array.from(group.children)) if (!seen.has(g.dataset.car)) g.remove();
    for (const m of placed.reverse()) {
      const row = m.row;
      let g = group.querySelector('[data-car="' + row.car + '"]');
      if (!g) {
        g = document.createElementNS(svgNs, 'g');
        g.setAttribute('class', 'marker');
        g.dataset.car = row.car;
        const c = document.createElementNS(svgNs, 'circle');
        c.setAttribute('r', markerRadius);
        c.setAttribute('fill', color(row.car));
        const t = document.createElementNS(svgNs, 'text');
        t.textContent = row.car;
        g.append(document.createElementNS(svgNs, 'title'), c, t);
      }
      g.querySelector('title').textContent = 'P' + row.position + ' car ' + row.car + ' ' + (row.name || '');
      g.setAttribute('transform', 'translate(' + m.x.toFixed(1) + ' ' + m.y.toFixed(1) + ')');
      group.appendChild(g);  // in reverse order of place: the leader last, on top
    }
  }

  // One line per car, its place at the end of each lap.
  function lapChart(session) {
    const rows = session.rows.filter((r) => r.position_at_lap && r.position_at_lap.length);
    if (!rows.length) return null;
    const laps = Math.max(...rows.map((r) => r.position_at_lap.length));
    const places = Math.max(...rows.map((r) => Math.max(...r.position_at_lap)), rows.length);
    const w = 40 + Math.max(laps, 1) * 40, h = 30 + places * 24, labelRoom = 110;
    const x = (lap) => 30 + lap * 40, y = (pos) => 12 + (pos - 1) * 24;
    const svg = document.createElementNS(svgNs, 'svg');
    svg.setAttribute('class', 'lapchart');
    svg.setAttribute('viewBox', '0 0 ' + (w + labelRoom) + ' ' + h);
    // Drawn at 1.5 times its units (a narrower screen shrinks it): as many laps, as wide.
    svg.setAttribute('width', 1.5 * (w + labelRoom));
    svg.setAttribute('height', 1.5 * h);
    for (let p = 1; p <= places; ++p) {
      const t = document.createElementNS(svgNs, 'text');
      t.setAttribute('x', 4); t.setAttribute('y', y(p) + 4); t.textContent = 'P' + p;
      svg.appendChild(t);
    }
    for (let l = 1; l <= laps; ++l) {
      const t = document.createElementNS(svgNs, 'text');
      t.setAttribute('x', x(l) - 4); t.setAttribute('y', h - 4); t.textContent = l;
      svg.appendChild(t);
    }
    for (const r of rows) {
      const line = document.createElementNS(svgNs, 'polyline');
      line.setAttribute('points', r.position_at_lap.map((p, i) => x(i + 1) + ',' + y(p)).join(' '));
      line.setAttribute('stroke', color(r.car));
      line.dataset.car = r.car;
      svg.appendChild(line);
      const last = r.position_at_lap.length;
      // A dot where its line ends: a car with one lap has a line of one point.
      const dot = document.createElementNS(svgNs, 'circle');
      dot.setAttribute('cx', x(last));
      dot.setAttribute('cy', y(r.position_at_lap[last - 1]));
      dot.setAttribute('r', 3);
      dot.setAttribute('fill', color(r.car));
      svg.appendChild(dot);
      const label = document.createElementNS(svgNs, 'text');
      label.setAttribute('x', x(last) + 6); label.setAttribute('y', y(r.position_at_lap[last - 1]) + 4);
      // Cut to the room at the right with an ellipsis; the whole name on hover.
      const full = r.car + ' ' + (r.name || '');
      const title = document.createElementNS(svgNs, 'title');
      title.textContent = full;
      label.setAttribute('class', 'driver');
      label.dataset.room = labelRoom - 10;
      label.append(title, full);
      svg.appendChild(label);
    }
    return svg;
  }

  // A lap chart's driver labels cut to their room, once the chart is on the
  // page (text is measured only there).
  function fitLabels(svg) {
    for (const label of svg.querySelectorAll('text.driver')) {
      const room = Number(label.dataset.room);
      const text = label.lastChild;
      const full = text.textContent;
      let n = full.length;
      while (n > 1 && label.getComputedTextLength() > room) text.textContent = full.slice(0, --n) + '\u2026';
    }
  }

  // A penalty as the console writes it: "+5s: jumped the start", "dsq".
  function penaltyText(p) {
    return (p.kind === 'dsq' ? 'dsq' : '+' + p.seconds + 's') + (p.reason ? ': ' + p.reason : '');
  }
  function penaltiesOf(session, car) {
    return (session.penalties || []).filter((p) => p.car === car);
  }

  // A session the host recorded opens in the replay page (/replay/{id}); the
  // link is taken only in that form (ids are results files' names).
  const replayPath = (href) => typeof href === 'string' && /^\/replay\/[A-Za-z0-9_-]+$/.test(href);
  function replayLink(href) {
    const a = document.createElement('a');
    a.className = 'replay-link';
    a.href = href;
    a.textContent = 'replay';
    a.title = 'watch the session again';
    return a;
  }

  // One ended session: its heading, its table and, for a race, its lap chart.
  // The chart's labels are fitted by the caller once the block is on the page.
  function sessionBlock(session) {
    const div = document.createElement('div');
    div.className = 'results-session';
    div.dataset.session = session.number;
    const h = document.createElement('h3');
    h.textContent = '#' + session.number + ' ' + session.session_name + ' - ' + (session.track || '');
    if (replayPath(session.replay)) h.append(' ', replayLink(session.replay));
    div.appendChild(h);
    const table = document.createElement('table');
    table.innerHTML = '<thead><tr><th>Pos</th><th class="opt">Car</th><th class="name">Driver</th><th>Laps</th>' +
                      '<th>Best</th><th>Time / gap</th><th>Status</th></tr></thead>';
    const body = document.createElement('tbody');
    for (const r of session.rows) {
      const tr = document.createElement('tr');
      cell(tr, r.position);
      carCell(tr, r.car).classList.add('opt');
      cell(tr, r.name || '', 'name').title = r.name || '';
      cell(tr, r.laps);
      cell(tr, time(r.best_lap_ms));
      const decided = penaltiesOf(session, r.car);
      if (r.disqualified) cell(tr, '-');
      else cell(tr, r.position === 1 ? time(r.total_ms) : r.best_lap_ms === null && session.session !== 6 ? '-' : gap(r));
      const status = cell(tr, '', 'result-status');
      status.title = r.status;
      for (const [text, cls] of [[r.status, 'full'], [statusShort[r.status] || r.status, 'short']]) {
        const span = document.createElement('span');
        span.className = cls;
        span.textContent = text;
        status.appendChild(span);
      }
      // The stewards' decision on the car, its reasons on hover and in the notes below.
      const mark = r.disqualified ? 'DSQ' : r.penalty_ms ? '+' + Math.round(r.penalty_ms / 1000) + 's' : '';
      if (mark) {
        const span = document.createElement('span');
        span.className = 'penalty';
        span.textContent = mark;
        span.title = decided.map(penaltyText).join('; ');
        status.appendChild(span);
        status.title = r.status + ' - ' + span.title;
      }
      body.appendChild(tr);
    }
    table.appendChild(body);
    const scroll = document.createElement('div');
    scroll.className = 'scroll';
    scroll.appendChild(table);
    div.appendChild(scroll);
    for (const p of session.penalties || []) {
      const note = document.createElement('p');
      note.className = 'penalty-note';
      note.textContent = 'Car ' + p.car + ' (' + (p.name || '') + '): ' + penaltyText(p);
      div.appendChild(note);
    }
    const chart = lapChart(session);
    if (chart) div.appendChild(chart);
    return div;
  }

  function renderResults(data) {
    const box = $('results');
    if (!box || !data || !data.sessions) return;
    const ended = data.sessions.filter((s) => s.ended);
    box.textContent = '';
    $('results-panel').hidden = ended.length === 0;
    for (const session of ended.slice().reverse()) {
      const div = sessionBlock(session);
      box.appendChild(div);
      const chart = div.querySelector('svg.lapchart');
      if (chart) fitLabels(chart);
    }
  }

  // The results folder, every run's sessions: grouped by meeting (the date),
  // newest first, a page at a time; a session opens its table and lap chart.
  const archive = { pages: 1, shown: 0, open: new Set() };

  function archiveItem(e) {
    const item = document.createElement('details');
    item.className = 'archive-session';
    item.dataset.id = e.id;
    const summary = document.createElement('summary');
    const what = e.session_name + (e.race_laps ? ', ' + e.race_laps + ' laps' : '') + ' - ' + (e.track || '');
    summary.textContent = e.start.slice(11, 16) + ' #' + e.number + ' ' + what +
                          (e.winner ? ' - ' + e.winner : '') + ' (' + e.cars + (e.cars === 1 ? ' car)' : ' cars)');
    if (replayPath(e.replay)) summary.append(' ', replayLink(e.replay));
    item.appendChild(summary);
    item.addEventListener('toggle', () => {
      if (!item.open) { archive.open.delete(e.id); return; }
      archive.open.add(e.id);
      if (item.querySelector('.results-session')) return;
      fetch('/api/archive/' + encodeURIComponent(e.id)).then((r) => (r.ok ? r.json() : null)).then((session) => {
        if (!session || item.querySelector('.results-session')) return;
        const div = sessionBlock(session);
        item.appendChild(div);
        const chart = div.querySelector('svg.lapchart');
        if (chart) fitLabels(chart);
      }).catch(() => {});
    });
    return item;
  }

  function renderArchive(pages) {
    const box = $('archive');
    box.textContent = '';
    let date = null, group = null, count = 0, total = 0, more = false;
    for (const page of pages) {
      total = page.total;
      more = page.page < page.pages;
      for (const e of page.sessions) {
        if (e.date !== date) {
          date = e.date;
          group = document.createElement('div');
          group.className = 'archive-meeting';
          group.dataset.date = date;
          const h = document.createElement('h3');
          h.textContent = date;
          group.appendChild(h);
          box.appendChild(group);
        }
        const item = archiveItem(e);
        group.appendChild(item);
        if (archive.open.has(e.id)) item.open = true;
        ++count;
      }
    }
    $('archive-panel').hidden = total === 0;
    $('archive-more').hidden = !more;
    archive.shown = count;
  }

  function loadArchive() {
    if (!$('archive')) return;
    const wanted = [];
    for (let p = 1; p <= archive.pages; ++p) wanted.push(fetch('/api/archive?page=' + p).then((r) => (r.ok ? r.json() : null)));
    Promise.all(wanted).then((pages) => { if (pages.every((p) => p)) renderArchive(pages); }).catch(() => {});
  }

  function loadResults() {
    if (!$('results')) return;
    fetch('/api/results').then((r) => (r.ok ? r.json() : null)).then(renderResults).catch(() => {});
  }

  // The championship: a row a driver, a column a counted session (its points;
  // struck through when dropped). Narrow screens keep the totals only.
  function renderChampionship(c) {
    const table = $('championship');
    if (!table || !c || !c.standings) return;
    $('championship-name').textContent = c.name;
    const head = document.createElement('tr');
    for (const [text, cls] of [['Pos'], ['Driver', 'name'], ['Pts'], ['Wins']]) {
      const th = document.createElement('th');
      th.textContent = text;
      if (cls) th.className = cls;
      head.appendChild(th);
    }
    c.sessions.forEach((s, i) => {
      const th = document.createElement('th');
      th.className = 'session opt';
      th.textContent = (s.session_name === 'race' ? 'R' : 'Q') + (i + 1);
      th.title = s.date + ' ' + s.session_name + ' at ' + s.track;
      head.appendChild(th);
    });
    table.tHead.replaceChildren(head);
    const body = document.createElement('tbody');
    for (const d of c.standings) {
      const tr = document.createElement('tr');
      tr.dataset.driver = d.driver;
      cell(tr, d.position, 'position');
      cell(tr, d.driver, 'name').title = d.driver;
      cell(tr, d.points, 'points');
      cell(tr, d.wins, 'wins');
      for (const r of d.results) {
        const td = cell(tr, !r.present ? '-' : r.disqualified ? 'DQ' : String(r.points), 'opt result');
        if (r.dropped) { td.classList.add('dropped'); td.title = 'dropped'; }
        if (r.fastest_lap) td.title = 'fastest lap';
        if (r.pole) td.title = 'pole';
      }
      body.appendChild(tr);
    }
    table.replaceChild(body, table.tBodies[0]);
    $('championship-panel').hidden = c.standings.length === 0;
  }

  function loadChampionship() {
    if (!$('championship')) return;
    fetch('/api/championship').then((r) => (r.ok ? r.json() : null)).then(renderChampionship).catch(() => {});
  }

  const listeners = [];
  window.ovalhub = { onState: (f) => listeners.push(f), state: null };

  // The stream's small updates (docs/http-api.md): a path of keys and the
  // value that goes there; the standings' rows by car, their order when it
  // changed (which gives each its place), and each row's move along the lap,
  // from which its fraction of the lap follows as the host works it out.
  function setAt(target, entry) {
    let at = target;
    for (let i = 0; i < entry.length - 2; ++i) at = at[entry[i]];
    at[entry[entry.length - 2]] = entry[entry.length - 1];
  }
  function applyUpdate(before, d) {
    const s = structuredClone(before);
    for (const entry of d.set || []) setAt(s, entry);
    const rowOf = (car) => s.standings.find((r) => r.car === car);
    if (d.order) {
      s.standings = d.order.map((car) => rowOf(car) || { car });
      s.standings.forEach((row, i) => { row.position = i + 1; });
    }
    for (const entry of d.rows || []) {
      if (entry.length === 2) s.standings[s.standings.indexOf(rowOf(entry[0]))] = entry[1];
      else setAt(rowOf(entry[0]), entry.slice(1));
    }
    (d.moved || []).forEach((change, i) => { s.standings[i].dlong += change; });
    const length = s.track_length;
    for (const row of s.standings) row.fraction = length === 0 ? 0 : (row.dlong % length) / length;
    return s;
  }

  function show(s) {
    const before = window.ovalhub.state;
    window.ovalhub.state = s;
    if (typeof s.wall_ms === 'number') skewMs = s.wall_ms - Date.now();
    renderStatus(s);
    renderProgram(s);
    renderStandings(s);
    renderMarkers(s);
    if (!before || before.results_version !== s.results_version) {
      loadResults();
      if (before) { loadArchive(); loadChampionship(); }
    }
    for (const f of listeners) f(s);
  }

  function connect() {
    const source = new EventSource('/api/events');
    source.addEventListener('open', () => { $('link').textContent = 'live'; $('link').className = 'link on'; });
    source.addEventListener('error', () => { $('link').textContent = 'offline'; $('link').className = 'link off'; });
    source.addEventListener('state', (e) => show(JSON.parse(e.data)));
    source.addEventListener('delta', (e) => {
      const d = JSON.parse(e.data);
      const s = window.ovalhub.state;
      // Not the state it was worked out from: start again with a whole one.
      if (!s || s.version !== d.base) {
        source.close();
        connect();
        return;
      }
      show(applyUpdate(s, d));
    });
    source.addEventListener('results', loadResults);
    source.addEventListener('results', loadArchive);
    source.addEventListener('results', loadChampionship);
  }
  // The Join panel: what a player sets and dials, as /api/join has it.
  function loadJoin() {
    if (!$('join-panel')) return;
    fetch('/api/join').then((r) => (r.ok ? r.json() : null)).then((j) => {
      if (!j) return;
      $('join-dial').textContent = j.dial;
      $('join-digits').textContent = j.digits;
      $('join-digits-box').hidden = !j.digits;
      $('join-serial').textContent = j.serial.join('\n');
      $('join-modem').textContent = j.modem_command ? 'Before dialing, send the modem ' + j.modem_command + '.' : '';
      $('join-modem').hidden = !j.modem_command;
      $('join-phonebook').textContent = j.phonebook_line;
      $('join-number').textContent = j.phonebook_number;
      $('join-warning').textContent = j.warning ? 'Note: ' + j.warning + '.' : '';
      $('join-warning').hidden = !j.warning;
    }).catch(() => {});
  }

  connect();
  loadJoin();
  loadResults();
  loadArchive();
  loadChampionship();
  if ($('archive-more')) $('archive-more').addEventListener('click', () => { ++archive.pages; loadArchive(); });
  // The countdowns move between snapshots.
  setInterval(() => { if (window.ovalhub.state) renderProgram(window.ovalhub.state); }, 1000);
})();
