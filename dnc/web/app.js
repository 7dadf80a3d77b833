// The status page's whole behaviour: it asks the server's JSON API and
// writes what comes back into the page. Every string in an answer comes
// from outside (machine names from the settings file, program names and
// comments punched at a machine), so it reaches the page only through
// textContent and attribute setters, never as markup.
'use strict';

(function () {
  const POLL_MS = 500;
  const HIDDEN_POLL_MS = 5000;
  const MACHINE_POLL_MS = 1000;
  const ANSWER_TIMEOUT_MS = 3000;
  const EVENTS_PAGE = 50;

  // ---- small builders -------------------------------------------------

  function node(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function asDate(iso) {
    if (typeof iso !== 'string' || iso === '') return null;
    const d = new Date(iso);
    return isNaN(d.getTime()) ? null : d;
  }

  // A moment in the browser's local time: only the clock for today, the
  // date too for anything older.
  function localText(iso) {
    const d = asDate(iso);
    if (!d) return iso ? String(iso) : '';
    const now = new Date();
    const sameDay = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() &&
      d.getDate() === now.getDate();
    return sameDay ? d.toLocaleTimeString() : d.toLocaleString();
  }

  function timeNode(iso) {
    const t = node('time', null, localText(iso));
    if (asDate(iso)) t.setAttribute('datetime', iso);
    return t;
  }

  function number(n) {
    return typeof n === 'number' && isFinite(n) ? n.toLocaleString() : '';
  }

  function duration(seconds) {
    if (typeof seconds !== 'number' || !isFinite(seconds) || seconds < 0) return '';
    const s = Math.round(seconds);
    if (s < 60) return s + ' s';
    const m = Math.floor(s / 60);
    if (m < 60) return m + ' min ' + (s % 60) + ' s';
    return Math.floor(m / 60) + ' h ' + (m % 60) + ' min';
  }

  function sub(...parts) {
    const span = node('span', 'sub');
    span.append(...parts);
    return span;
  }

  function machineHref(name) {
    return '/machines/' + encodeURIComponent(name);
  }

  // ---- the server's answers ---------------------------------------------

  // GET with the ETag of the last answer; a 304 comes back as it is.
  async function getJson(url, etag) {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), ANSWER_TIMEOUT_MS);
    try {
      const headers = { Accept: 'application/json' };
      if (etag) headers['If-None-Match'] = etag;
      const answer = await fetch(url, {
        headers, cache: 'no-store', credentials: 'same-origin', signal: abort.signal,
      });
      const result = { status: answer.status, etag: answer.headers.get('ETag'), body: null };
      if (answer.status === 200) result.body = await answer.json();
      return result;
    } finally {
      clearTimeout(timer);
    }
  }

  // The status line: quiet while all is well, plain words when the server
  // stops answering and when it answers again. Only a change of condition
  // is written, so a screen reader hears each once.
  const serverLine = {
    element: null,
    condition: 'asking',
    set(condition, build) {
      if (condition === this.condition) return;
      const was = this.condition;
      this.condition = condition;
      const e = this.element;
      e.classList.toggle('down', condition !== 'up');
      e.replaceChildren(...build(was));
    },
    up() {
      this.set('up', (was) => was === 'asking'
        ? ['Connected to the server: this page updates by itself.']
        : ['The server answers again (since ', node('span', null, localText(new Date().toISOString())), ').']);
    },
    down() {
      this.set('down', () => ['The server is not answering (since ',
        node('span', null, localText(new Date().toISOString())),
        '). What you see is what it said last; the page keeps asking.']);
    },
    signedOut() {
      this.set('signed-out', () => {
        const a = node('a', null, 'Sign in again');
        a.setAttribute('href', '/login');
        return ['The server asks for a sign-in: the session has ended. ', a, '.'];
      });
    },
    missing(what) {
      this.set('missing', () => [what]);
    },
  };

  // ---- what a machine is doing -----------------------------------------

  function lineParts(m) {
    const connected = m.connected === true;
    const parts = [node('span', 'badge', connected ? 'connected' : 'lost')];
    if (m.since) parts.push(sub('since ', timeNode(m.since)));
    // Why a line was lost, in the server's words.
    if (m.detail) parts.push(sub(String(m.detail)));
    return { className: connected ? 'line-connected' : 'line-lost', parts };
  }

  function stateKind(m) {
    return typeof m.state === 'string' && m.state !== '' ? m.state : 'idle';
  }

  // The state cell's content is built once per state and program and then
  // only its numbers change, so the progress bar moves in place.
  function buildState(cell, m) {
    const kind = stateKind(m);
    const parts = {};
    const badge = node('span', 'badge', kind);
    const content = [badge];
    if (kind === 'sending' || kind === 'receiving') {
      if (m.program) {
        badge.append(' ');
        badge.append(node('span', 'file', m.program));
      }
    }
    if (kind === 'sending') {
      parts.line = sub();
      parts.progress = document.createElement('progress');
      parts.progress.setAttribute('aria-label',
        'Progress of ' + (m.program || 'the program') + ' to ' + (m.name || 'the machine'));
      parts.rate = sub();
      content.push(parts.line, parts.progress, parts.rate);
    } else if (kind === 'receiving') {
      parts.bytes = sub();
      content.push(parts.bytes);
    }
    cell.className = 'state-' + kind;
    cell.replaceChildren(...content);
    return parts;
  }

  function fillState(parts, m) {
    if (parts.line) {
      parts.line.textContent = typeof m.lines === 'number' && m.lines > 0
        ? 'line ' + number(m.line || 0) + ' of ' + number(m.lines) : 'starting';
    }
    if (parts.progress) {
      const byBytes = typeof m.totalBytes === 'number' && m.totalBytes > 0;
      const max = byBytes ? m.totalBytes : m.lines;
      const value = byBytes ? m.bytes : m.line;
      if (typeof max === 'number' && max > 0) {
        parts.progress.max = max;
        parts.progress.value = Math.min(typeof value === 'number' ? value : 0, max);
      } else {
        parts.progress.removeAttribute('value');
      }
    }
    if (parts.rate) {
      const rate = typeof m.cps === 'number' && m.cps > 0 ? Math.round(m.cps) + ' characters/s' : '';
      const left = duration(m.secondsLeft);
      parts.rate.textContent = [rate, left ? left + ' left' : ''].filter(Boolean).join(', ');
    }
    if (parts.bytes) parts.bytes.textContent = number(m.bytes || 0) + ' bytes so far';
  }

  function transferParts(t) {
    if (!t) return [node('span', 'sub', 'none')];
    const bad = t.event === 'failed' || t.event === 'refused';
    const head = node('span', 'badge' + (bad ? ' result-bad' : ''), t.event || '');
    if (t.file) head.append(' ', node('span', 'file', t.file));
    const facts = [];
    if (t.result) facts.push(node('span', bad ? 'result-bad' : null, t.result));
    if (typeof t.bytes === 'number') facts.push(number(t.bytes) + ' bytes');
    if (t.time) facts.push(timeNode(t.time));
    const line = sub();
    facts.forEach((f, i) => { if (i) line.append(', '); line.append(f); });
    return [head, line];
  }

  function errorParts(e) {
    if (!e) return [node('span', 'sub', 'none')];
    const head = node('span', 'badge result-bad', e.event || 'error');
    const parts = [head];
    if (e.detail) parts.push(sub(String(e.detail)));
    if (e.time) parts.push(sub(timeNode(e.time)));
    return parts;
  }

  // What a screen reader is told: a change of state or line, never a count.
  function changeWords(before, m) {
    const words = [];
    if (before.connected !== m.connected) {
      words.push(m.connected ? 'connected again' : 'lost its line');
    }
    const kind = stateKind(m);
    if (before.kind !== kind || before.program !== (m.program || '')) {
      if (kind === 'sending') words.push('sending ' + (m.program || 'a program'));
      else if (kind === 'receiving') words.push('receiving');
      else if (kind !== 'lost') words.push(kind);
    }
    return words.length ? m.name + ': ' + words.join(', ') : '';
  }

  function announce(messages) {
    const box = document.getElementById('announcer');
    if (box && messages.length) box.textContent = messages.join('. ') + '.';
  }

  // ---- polling ------------------------------------------------------------

  // Asks `url` again and again, `every` ms apart from one question's start
  // to the next, never two at once.
  function poll(url, every, onAnswer) {
    let etag = null;
    async function ask() {
      const started = Date.now();
      try {
        const answer = await getJson(url, etag);
        if (answer.status === 200) {
          etag = answer.etag;
          serverLine.up();
          onAnswer(answer.status, answer.body);
        } else if (answer.status === 304) {
          serverLine.up();
        } else if (answer.status === 401) {
          etag = null;
          serverLine.signedOut();
        } else {
          etag = null;
          onAnswer(answer.status, null);
        }
      } catch (e) {
        serverLine.down();
      }
      const interval = document.hidden ? Math.max(every, HIDDEN_POLL_MS) : every;
      setTimeout(ask, Math.max(0, interval - (Date.now() - started)));
    }
    ask();
  }

  // ---- the shop: one row per machine --------------------------------------

  const COLUMNS = ['Preset', 'Port', 'Line', 'State', 'Last transfer', 'Last error'];

  function makeRow(name) {
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    th.setAttribute('scope', 'row');
    const link = node('a', null, name);
    link.setAttribute('href', machineHref(name));
    th.append(link);
    tr.append(th);
    const cells = COLUMNS.map((label) => {
      const td = document.createElement('td');
      td.setAttribute('data-label', label);
      tr.append(td);
      return td;
    });
    return {
      tr, preset: cells[0], port: cells[1], line: cells[2], state: cells[3],
      transfer: cells[4], error: cells[5], keys: {}, stateParts: null, before: null,
    };
  }

  // Sets a cell's content when what it shows has changed, so an unchanged
  // row costs nothing and keeps a reader's place.
  function refresh(row, slot, cell, value, build) {
    const key = JSON.stringify(value === undefined ? null : value);
    if (row.keys[slot] === key) return;
    row.keys[slot] = key;
    build(cell);
  }

  function updateRow(row, m) {
    refresh(row, 'preset', row.preset, m.preset, (c) => { c.textContent = m.preset || ''; });
    refresh(row, 'port', row.port, m.port, (c) => {
      c.className = 'port';
      c.textContent = m.port || '';
    });
    refresh(row, 'line', row.line, [m.connected, m.since, m.detail], (c) => {
      const l = lineParts(m);
      c.className = l.className;
      c.replaceChildren(...l.parts);
    });
    const kind = stateKind(m);
    refresh(row, 'state', row.state, [kind, m.program || ''], (c) => {
      row.stateParts = buildState(c, m);
    });
    fillState(row.stateParts, m);
    refresh(row, 'transfer', row.transfer, m.lastTransfer, (c) => c.replaceChildren(...transferParts(m.lastTransfer)));
    refresh(row, 'error', row.error, m.lastError, (c) => c.replaceChildren(...errorParts(m.lastError)));
    row.tr.setAttribute('data-state', kind);
    row.tr.setAttribute('data-line', m.connected ? 'connected' : 'lost');
  }

  function shopPage() {
    const tbody = document.querySelector('#machines tbody');
    const empty = document.getElementById('no-machines');
    const facts = document.getElementById('server-facts');
    const rows = new Map();
    let factsKey = '';

    poll('/api/machines', POLL_MS, (status, data) => {
      if (status !== 200 || !data || !Array.isArray(data.machines)) {
        serverLine.down();
        return;
      }
      const seen = new Set();
      const messages = [];
      data.machines.forEach((m, i) => {
        if (!m || typeof m.name !== 'string') return;
        seen.add(m.name);
        let row = rows.get(m.name);
        if (!row) {
          row = makeRow(m.name);
          rows.set(m.name, row);
        }
        if (row.before) {
          const words = changeWords(row.before, m);
          if (words) messages.push(words);
        }
        row.before = { connected: m.connected, kind: stateKind(m), program: m.program || '' };
        updateRow(row, m);
        if (tbody.children[i] !== row.tr) tbody.insertBefore(row.tr, tbody.children[i] || null);
      });
      for (const [name, row] of rows) {
        if (!seen.has(name)) {
          row.tr.remove();
          rows.delete(name);
          messages.push(name + ': no longer served');
        }
      }
      empty.hidden = rows.size > 0;
      announce(messages);
      const s = data.server || {};
      const key = [s.version, s.started].join('\u0000');
      if (key !== factsKey) {
        factsKey = key;
        facts.replaceChildren('kescomm-dnc ' + (s.version || ''), s.started ? ', running since ' : '',
          s.started ? timeNode(s.started) : '');
      }
    });
  }

  // ---- one machine ----------------------------------------------------------

  function definitionList(object) {
    const dl = node('dl', 'facts');
    for (const [key, value] of Object.entries(object || {})) {
      dl.append(node('dt', null, key));
      const dd = document.createElement('dd');
      if (value !== null && typeof value === 'object' && !Array.isArray(value)) {
        dd.append(definitionList(value));
      } else if (Array.isArray(value)) {
        dd.textContent = value.map((v) => (typeof v === 'object' ? JSON.stringify(v) : String(v))).join(', ');
      } else if (typeof value === 'boolean') {
        dd.textContent = value ? 'yes' : 'no';
      } else {
        dd.textContent = value === null ? '' : String(value);
      }
      dl.append(dd);
    }
    return dl;
  }

  function machineNameFromPath() {
    const rest = location.pathname.replace(/^\/machines\//, '').replace(/\/+$/, '');
    try {
      return decodeURIComponent(rest);
    } catch (e) {
      return rest;
    }
  }

  function cellWith(label, ...content) {
    const td = document.createElement('td');
    td.setAttribute('data-label', label);
    td.append(...content);
    return td;
  }

  function machinePage() {
    const name = machineNameFromPath();
    const base = '/api/machines/' + encodeURIComponent(name);
    document.getElementById('machine-name').textContent = name;
    document.title = name + ' - kescomm DNC';

    // Now: the same facts as the shop's row, updated by itself.
    const now = document.getElementById('machine-now');
    const profileBox = document.getElementById('profile');
    const row = { keys: {}, stateParts: null, before: null };
    const slots = {};
    for (const label of ['Preset', 'Port', 'Mode', 'Line', 'State', 'Last transfer', 'Last error']) {
      now.append(node('dt', null, label));
      slots[label] = document.createElement('dd');
      now.append(slots[label]);
    }
    let profileKey = '';
    poll(base, MACHINE_POLL_MS, (status, data) => {
      if (status === 404) {
        serverLine.missing('The server serves no machine of this name.');
        return;
      }
      if (status !== 200 || !data || !data.machine) {
        serverLine.down();
        return;
      }
      const m = data.machine;
      if (row.before) announce([changeWords(row.before, m)].filter(Boolean));
      row.before = { connected: m.connected, kind: stateKind(m), program: m.program || '' };
      refresh(row, 'preset', slots.Preset, m.preset, (c) => { c.textContent = m.preset || ''; });
      refresh(row, 'port', slots.Port, m.port, (c) => { c.className = 'port'; c.textContent = m.port || ''; });
      refresh(row, 'mode', slots.Mode, m.mode, (c) => { c.textContent = m.mode || ''; });
      refresh(row, 'line', slots.Line, [m.connected, m.since, m.detail], (c) => {
        const l = lineParts(m);
        c.className = l.className;
        c.replaceChildren(...l.parts);
      });
      refresh(row, 'state', slots.State, [stateKind(m), m.program || ''], (c) => {
        row.stateParts = buildState(c, m);
      });
      fillState(row.stateParts, m);
      refresh(row, 'transfer', slots['Last transfer'], m.lastTransfer,
        (c) => c.replaceChildren(...transferParts(m.lastTransfer)));
      refresh(row, 'error', slots['Last error'], m.lastError, (c) => c.replaceChildren(...errorParts(m.lastError)));
      const key = JSON.stringify(data.profile || null);
      if (key !== profileKey) {
        profileKey = key;
        profileBox.replaceChildren(definitionList(data.profile));
      }
    });

    setUpEvents(base);
    setUpPrograms(name);
  }

  // Events, newest first, a page at a time; the filter stays in the
  // address, so a filtered list can be bookmarked or sent on.
  function setUpEvents(base) {
    const form = document.getElementById('events-filter');
    const kind = document.getElementById('event-kind');
    const text = document.getElementById('event-text');
    const tbody = document.querySelector('#events tbody');
    const status = document.getElementById('events-status');
    const older = document.getElementById('events-older');
    const newest = document.getElementById('events-newest');
    let next = null;
    let pageNumber = 0;

    const query = new URLSearchParams(location.search);
    if (query.has('event')) kind.value = query.get('event');
    if (query.has('text')) text.value = query.get('text');

    async function load(before) {
      const q = new URLSearchParams();
      q.set('limit', String(EVENTS_PAGE));
      if (kind.value) q.set('event', kind.value);
      if (text.value) q.set('text', text.value);
      if (before) q.set('before', before);
      status.textContent = 'Reading the events…';
      let answer;
      try {
        answer = await getJson(base + '/events?' + q.toString(), null);
      } catch (e) {
        status.textContent = 'The server did not answer; try again.';
        return;
      }
      if (answer.status !== 200 || !answer.body || !Array.isArray(answer.body.events)) {
        status.textContent = 'The server could not give the events (' + answer.status + ').';
        return;
      }
      const events = answer.body.events;
      tbody.replaceChildren(...events.map((e) => {
        const tr = document.createElement('tr');
        const bytes = cellWith('Bytes', typeof e.bytes === 'number' ? number(e.bytes) : '');
        bytes.className = 'number';
        tr.append(
          cellWith('Time', timeNode(e.time)),
          cellWith('Event', e.event || ''),
          cellWith('File', node('span', 'file', e.file || '')),
          bytes,
          cellWith('Result', e.result || ''),
          cellWith('Detail', e.detail || ''));
        return tr;
      }));
      next = typeof answer.body.next === 'string' && answer.body.next !== '' ? answer.body.next : null;
      pageNumber = before ? pageNumber + 1 : 0;
      older.hidden = next === null;
      newest.hidden = pageNumber === 0;
      const filtered = kind.value || text.value;
      status.textContent = events.length === 0
        ? (filtered ? 'No event matches.' : 'No events yet.')
        : events.length + (events.length === 1 ? ' event' : ' events') + (pageNumber ? ', older page ' + pageNumber : '') +
          (filtered ? ' matching.' : '.');
    }

    form.addEventListener('submit', (ev) => {
      ev.preventDefault();
      const q = new URLSearchParams();
      if (kind.value) q.set('event', kind.value);
      if (text.value) q.set('text', text.value);
      const search = q.toString();
      history.replaceState(null, '', location.pathname + (search ? '?' + search : ''));
      load(null);
    });
    older.addEventListener('click', () => { if (next) load(next); });
    newest.addEventListener('click', () => load(null));
    load(null);
  }

  function setUpPrograms(name) {
    const button = document.getElementById('programs-refresh');
    const lists = {
      programs: document.querySelector('#programs tbody'),
      failed: document.querySelector('#failed tbody'),
    };

    function rowsOf(files, folder) {
      if (!Array.isArray(files) || files.length === 0) {
        const tr = document.createElement('tr');
        const td = node('td', 'sub', 'none');
        td.colSpan = 3;
        tr.append(td);
        return [tr];
      }
      return files.map((f) => {
        const tr = document.createElement('tr');
        const a = node('a', 'file', f.name);
        a.setAttribute('href', machineHref(name) + '/' + folder + '/' + encodeURIComponent(f.name));
        const th = document.createElement('th');
        th.setAttribute('scope', 'row');
        th.append(a);
        const size = cellWith('Size', typeof f.size === 'number' ? number(f.size) + ' bytes' : '');
        size.className = 'number';
        tr.append(th, size, cellWith('Changed', timeNode(f.modified)));
        return tr;
      });
    }

    async function load() {
      try {
        const answer = await getJson('/api/machines/' + encodeURIComponent(name) + '/programs', null);
        if (answer.status !== 200 || !answer.body) return;
        lists.programs.replaceChildren(...rowsOf(answer.body.programs, 'programs'));
        lists.failed.replaceChildren(...rowsOf(answer.body.failed, 'failed'));
      } catch (e) {
        serverLine.down();
      }
    }
    button.addEventListener('click', load);
    load();
  }

  // ---- start ------------------------------------------------------------------

  document.addEventListener('DOMContentLoaded', () => {
    serverLine.element = document.getElementById('server-status');
    const page = document.body.getAttribute('data-page');
    if (page === 'shop') shopPage();
    else if (page === 'machine') machinePage();
  });
})();
