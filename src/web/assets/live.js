// Live timing: the host's state from its live stream (/api/events), drawn as
// the status bar, the standings table and the cars on the oval; earlier
// sessions from /api/results with a lap chart each. Plain JS, no build step.
'use strict';
(function () {
  const svgNs = 'http://www.w3.org/2000/svg';
  const palette = ['#4fb3ff', '#ff7a59', '#8fe36a', '#f2c94c', '#c792ea', '#5ee4d2', '#ff9ad5', '#ffd08a',
                   '#9fb0ff', '#e3f56a', '#ff6b6b', '#7fdbff'];
  const $ = (id) => document.getElementById(id);
  const color = (car) => palette[car % palette.length];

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
  function gap(row) {
    if (row.position === 1) return 'leader';
    if (row.gap_laps) return '+' + row.gap_laps + (row.gap_laps === 1 ? ' lap' : ' laps');
    if (row.gap_ms !== undefined) return row.gap_ms === null ? '-' : '+' + (row.gap_ms / 1000).toFixed(3);
    if (!row.gap) return '-';
    if (row.gap.laps) return '+' + row.gap.laps + (row.gap.laps === 1 ? ' lap' : ' laps');
    return '+' + (row.gap.ms / 1000).toFixed(3);
  }
  function cell(tr, text, cls) {
    const td = document.createElement('td');
    td.textContent = text;
    if (cls) td.className = cls;
    tr.appendChild(td);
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

  function renderStandings(s) {
    const body = document.querySelector('#standings tbody');
    body.textContent = '';
    for (const row of s.standings) {
      const tr = document.createElement('tr');
      tr.dataset.car = row.car;
      if (row.finished) tr.classList.add('finished');
      if (row.white && !row.finished) tr.classList.add('white');
      cell(tr, row.position, 'pos');
      cell(tr, row.car);
      cell(tr, row.name || ('car ' + row.car), 'name');
      cell(tr, Math.max(row.laps, 0));
      cell(tr, time(row.last_lap_ms));
      cell(tr, time(row.best_lap_ms));
      cell(tr, row.finished && row.finish_position ? 'P' + row.finish_position : gap(row));
      body.appendChild(tr);
    }
    $('no-standings').hidden = s.standings.length > 0;
  }

  function renderMarkers(s) {
    const path = $('oval-path');
    const group = $('markers');
    if (!path || !group) return;
    const total = path.getTotalLength();
    const seen = new Set();
    for (const row of s.standings) {
      seen.add(String(row.car));
      let g = group.querySelector('[data-car="' + row.car + '"]');
      if (!g) {
        g = document.createElementNS(svgNs, 'g');
        g.setAttribute('class', 'marker');
        g.dataset.car = row.car;
        const c = document.createElementNS(svgNs, 'circle');
        c.setAttribute('r', 10);
        c.setAttribute('fill', color(row.car));
        const t = document.createElementNS(svgNs, 'text');
        t.textContent = row.car;
        g.append(c, t);
        group.appendChild(g);
      }
      const p = path.getPointAtLength((row.fraction || 0) * total);
      g.setAttribute('transform', 'translate(' + p.x.toFixed(1) + ' ' + p.y.toFixed(1) + ')');
    }
    for (const g of Array.from(group.children)) if (!seen.has(g.dataset.car)) g.remove();
  }

  // One line per car, its place at the end of each lap.
  function lapChart(session) {
    const rows = session.rows.filter((r) => r.position_at_lap && r.position_at_lap.length);
    if (!rows.length) return null;
    const laps = Math.max(...rows.map((r) => r.position_at_lap.length));
    const places = Math.max(...rows.map((r) => Math.max(...r.position_at_lap)), rows.length);
    const w = 40 + Math.max(laps, 1) * 40, h = 30 + places * 24;
    const x = (lap) => 30 + lap * 40, y = (pos) => 12 + (pos - 1) * 24;
    const svg = document.createElementNS(svgNs, 'svg');
    svg.setAttribute('class', 'lapchart');
    svg.setAttribute('viewBox', '0 0 ' + (w + 60) + ' ' + h);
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
      const label = document.createElementNS(svgNs, 'text');
      label.setAttribute('x', x(last) + 6); label.setAttribute('y', y(r.position_at_lap[last - 1]) + 4);
      label.textContent = r.car + ' ' + (r.name || '');
      svg.appendChild(label);
    }
    return svg;
  }

  function renderResults(data) {
    const box = $('results');
    if (!box || !data || !data.sessions) return;
    const ended = data.sessions.filter((s) => s.ended);
    box.textContent = '';
    for (const session of ended.slice().reverse()) {
      const div = document.createElement('div');
      div.className = 'results-session';
      div.dataset.session = session.number;
      const h = document.createElement('h3');
      h.textContent = '#' + session.number + ' ' + session.session_name + ' - ' + (session.track || '');
      div.appendChild(h);
      const table = document.createElement('table');
      table.innerHTML = '<thead><tr><th>Pos</th><th>Car</th><th class="name">Driver</th><th>Laps</th>' +
                        '<th>Best</th><th>Time / gap</th><th>Status</th></tr></thead>';
      const body = document.createElement('tbody');
      for (const r of session.rows) {
        const tr = document.createElement('tr');
        cell(tr, r.position); cell(tr, r.car); cell(tr, r.name || '', 'name'); cell(tr, r.laps);
        cell(tr, time(r.best_lap_ms));
        cell(tr, r.position === 1 ? time(r.total_ms) : r.best_lap_ms === null && session.session !== 6 ? '-' : gap(r));
        cell(tr, r.status);
        body.appendChild(tr);
      }
      table.appendChild(body);
      const scroll = document.createElement('div');
      scroll.className = 'scroll';
      scroll.appendChild(table);
      div.appendChild(scroll);
      const chart = lapChart(session);
      if (chart) div.appendChild(chart);
      box.appendChild(div);
    }
    $('results-panel').hidden = ended.length === 0;
  }

  function loadResults() {
    if (!$('results')) return;
    fetch('/api/results').then((r) => (r.ok ? r.json() : null)).then(renderResults).catch(() => {});
  }

  const listeners = [];
  window.ovalhub = { onState: (f) => listeners.push(f), state: null };

  function connect() {
    const source = new EventSource('/api/events');
    source.addEventListener('open', () => { $('link').textContent = 'live'; $('link').className = 'link on'; });
    source.addEventListener('error', () => { $('link').textContent = 'offline'; $('link').className = 'link off'; });
    source.addEventListener('state', (e) => {
      const s = JSON.parse(e.data);
      const before = window.ovalhub.state;
      window.ovalhub.state = s;
      renderStatus(s);
      renderStandings(s);
      renderMarkers(s);
      if (!before || before.results_version !== s.results_version) loadResults();
      for (const f of listeners) f(s);
    });
    source.addEventListener('results', loadResults);
  }
  connect();
  loadResults();
})();
