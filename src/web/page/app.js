// Kelvara's live page: the station's state, its ten channels, their alarms and
// the last hour of each channel, kept current from the server's event stream.
// Read-only: nothing here sends anything but GET requests.
'use strict';

(() => {
    const Channels = 10;
    const HourSeconds = 3600;
    const MinChartSeconds = 60;
    const ChartHeight = 110;
    const RecentRowsShown = 200;
    // The server sends a keep-alive at least every 15 s: silence this long means
    // the connection is gone even if the socket has not said so.
    const StreamSilenceMs = 45000;
    const RetryFirstMs = 1000;
    const RetryMaxMs = 30000;
    const TokenKey = 'kelvaraToken';

    const AlarmStateText = {
        normal: 'Normal',
        active_unacknowledged: 'Active, unacknowledged',
        active_acknowledged: 'Active, acknowledged',
        cleared_unacknowledged: 'Cleared, unacknowledged',
        shelved: 'Shelved',
        disabled: 'Disabled',
    };
    const AlarmKindText = {
        high_high: 'High-high',
        high: 'High',
        low: 'Low',
        low_low: 'Low-low',
        rate_up: 'Rate up',
        rate_down: 'Rate down',
        sensor_fault: 'Sensor fault',
        stale: 'Stale',
    };
    const StationStateText = {
        idle: 'Idle',
        sampling: 'Sampling',
        paused: 'Paused',
        waiting: 'Waiting for the thermometer',
    };
    const RecordingText = { off: 'Off', recording: 'Recording', held: 'Held', stopped: 'Stopped' };
    const PublishingText = {
        connecting: 'Connecting',
        connected: 'Connected',
        refused: 'Refused',
        failed: 'Failed',
    };
    const SeverityText = { low: 'Low', medium: 'Medium', high: 'High', critical: 'Critical' };

    const oneDecimal = new Intl.NumberFormat(undefined, {
        minimumFractionDigits: 1,
        maximumFractionDigits: 1,
    });
    const upToTwoDecimals = new Intl.NumberFormat(undefined, { maximumFractionDigits: 2 });
    const wholeNumber = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
    const clockTime = new Intl.DateTimeFormat(undefined, {
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
    });
    const hoursMinutes = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
    const dateAndTime = new Intl.DateTimeFormat(undefined, {
        month: 'short',
        day: 'numeric',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
    });

    const $ = (id) => document.getElementById(id);
    const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

    // ---- Texts ---------------------------------------------------------------

    function unitText(unit) {
        return unit === 'C' ? '°C' : unit === 'F' ? '°F' : '';
    }

    function timeText(ms) {
        if (!isNumber(ms)) return '—';
        const d = new Date(ms);
        const now = new Date();
        const sameDay =
            d.getFullYear() === now.getFullYear() &&
            d.getMonth() === now.getMonth() &&
            d.getDate() === now.getDate();
        return (sameDay ? clockTime : dateAndTime).format(d);
    }

    function fullTimeTitle(ms) {
        return isNumber(ms) ? new Date(ms).toString() : '';
    }

    // An alarm's value or limit with what it is measured in: degrees for limits,
    // degrees a minute for rates, seconds for the stale time.
    function alarmQuantity(value, kind, unit) {
        if (!isNumber(value)) return '—';
        const u = unitText(unit);
        if (kind === 'rate_up' || kind === 'rate_down')
            return `${upToTwoDecimals.format(value)} ${u ? u + '/min' : '/min'}`;
        if (kind === 'stale') return `${wholeNumber.format(value)} s`;
        if (kind === 'sensor_fault') return upToTwoDecimals.format(value) + (u ? ' ' + u : '');
        return oneDecimal.format(value) + (u ? ' ' + u : '');
    }

    function statusText(status) {
        if (!isNumber(status)) return '—';
        if (status === 0) return 'OK';
        return '0x' + status.toString(16).toUpperCase().padStart(2, '0');
    }

    function setText(el, text, title) {
        if (el.textContent !== text) el.textContent = text;
        if (title !== undefined && el.title !== title) el.title = title;
    }

    // ---- Access token --------------------------------------------------------

    function storedToken() {
        try {
            return sessionStorage.getItem(TokenKey) || '';
        } catch {
            return '';
        }
    }

    class Unauthorized extends Error {
        constructor(path) {
            super(`${path}: the server asks for an access token`);
            this.name = 'Unauthorized';
        }
    }

    let tokenPrompt = null;
    // The token when the browser keeps no session storage.
    let memoryToken = '';

    // Asks for the token once however many requests were refused; resolves when
    // one is given.
    function askForToken() {
        if (tokenPrompt) return tokenPrompt;
        tokenPrompt = new Promise((resolve) => {
            const dialog = $('token-dialog');
            const input = $('token-input');
            $('token-reason').textContent = storedToken()
                ? 'The access token was not accepted. Enter it again.'
                : 'This station asks for an access token.';
            input.value = '';
            const form = $('token-form');
            const submitted = (event) => {
                event.preventDefault();
                const token = input.value.trim();
                if (!token) return;
                try {
                    sessionStorage.setItem(TokenKey, token);
                } catch {
                    memoryToken = token;
                }
                form.removeEventListener('submit', submitted);
                dialog.close();
                tokenPrompt = null;
                resolve();
            };
            form.addEventListener('submit', submitted);
            // The page cannot work without it: Escape does not close the form.
            dialog.addEventListener('cancel', (event) => event.preventDefault());
            setConnection('token', 'Access token needed');
            dialog.showModal();
            input.focus();
        });
        return tokenPrompt;
    }

    function requestHeaders(extra) {
        const headers = Object.assign({}, extra);
        const token = storedToken() || memoryToken;
        if (token) headers.Authorization = `Bearer ${token}`;
        return headers;
    }

    async function apiGet(path, { accept = 'application/json', signal } = {}) {
        const response = await fetch(path, {
            headers: requestHeaders({ Accept: accept }),
            cache: 'no-store',
            signal,
        });
        if (!response.ok) {
            // Read to its end: the request is then done, not cut off later.
            const text = await response.text().catch(() => '');
            if (response.status === 401) throw new Unauthorized(path);
            throw new Error(`${path}: HTTP ${response.status} ${text.trim()}`);
        }
        return response;
    }

    // ---- Station -------------------------------------------------------------

    function renderStatus(s) {
        setText($('station-name'), s.station || '—');
        document.title = `${s.station || 'Station'} – Kelvara`;
        setText($('station-port'), s.port || '—');
        const state = $('station-state');
        setText(state, StationStateText[s.state] || s.state || '—');
        state.dataset.state = s.state || '';
        setText(
            $('station-interval'),
            isNumber(s.interval_ms) ? `${upToTwoDecimals.format(s.interval_ms / 1000)} s` : '—',
        );

        const rec = s.recording;
        const recEl = $('station-recording');
        if (!rec) {
            setText(recEl, 'Off', '');
            recEl.dataset.state = 'off';
        } else {
            let text = RecordingText[rec.status] || rec.status || '—';
            if (rec.status !== 'off' && isNumber(rec.samples))
                text += ` · ${wholeNumber.format(rec.samples)} samples`;
            setText(recEl, text, [rec.file, rec.text].filter(Boolean).join('\n'));
            recEl.dataset.state = rec.status || '';
        }

        const pub = s.publishing;
        const pubEl = $('station-publishing');
        if (!pub) {
            setText(pubEl, 'Off', '');
            pubEl.dataset.state = 'off';
        } else {
            setText(pubEl, PublishingText[pub.state] || pub.state || '—', pub.text || '');
            pubEl.dataset.state = pub.state || '';
        }
    }

    // ---- Channels ------------------------------------------------------------

    const cards = [];
    const channelUnits = new Array(Channels + 1).fill(null);

    function buildChannels() {
        const container = $('channels');
        const template = $('channel-template');
        for (let n = 1; n <= Channels; ++n) {
            const card = template.content.firstElementChild.cloneNode(true);
            card.id = `channel-${n}`;
            card.setAttribute('aria-labelledby', `channel-${n}-name`);
            const name = card.querySelector('.channel-name');
            name.id = `channel-${n}-name`;
            name.textContent = `Channel ${n}`;
            container.appendChild(card);
            cards[n] = {
                card,
                temperature: card.querySelector('.temperature'),
                unit: card.querySelector('.unit'),
                type: card.querySelector('.type'),
                lohi: card.querySelector('.lohi'),
                setPoint: card.querySelector('.set-point'),
                status: card.querySelector('.status'),
                time: card.querySelector('.time'),
                alarm: card.querySelector('.alarm-text'),
                chart: card.querySelector('.chart'),
            };
        }
    }

    function renderReadings(r) {
        for (const ch of r.channels || []) {
            const c = cards[ch.channel];
            if (!c) continue;
            channelUnits[ch.channel] = ch.unit ?? null;
            const unit = unitText(ch.unit);
            setText(
                c.temperature,
                isNumber(ch.temperature) ? oneDecimal.format(ch.temperature) : '—',
            );
            setText(c.unit, unit);
            setText(c.type, ch.type || '—');
            setText(c.lohi, ch.lo_hi || '—');
            setText(
                c.setPoint,
                isNumber(ch.set_point)
                    ? `${upToTwoDecimals.format(ch.set_point)}${unit ? ' ' + unit : ''}`
                    : '—',
            );
            setText(c.status, statusText(ch.status));
            setText(c.time, timeText(ch.time_ms), fullTimeTitle(ch.time_ms));
            const alarm = ch.alarm || 'normal';
            if (c.card.dataset.alarm !== alarm) c.card.dataset.alarm = alarm;
            setText(c.alarm, AlarmStateText[alarm] || alarm);
        }
    }

    // ---- Alarms --------------------------------------------------------------

    let lastAlarmsJson = '';

    function stateBadge(state) {
        const span = document.createElement('span');
        span.className = 'badge';
        span.dataset.alarm = state;
        span.textContent = AlarmStateText[state] || state || '—';
        return span;
    }

    function row(cells) {
        const tr = document.createElement('tr');
        for (const cell of cells) {
            const td = document.createElement('td');
            if (cell.className) td.className = cell.className;
            if (cell.title) td.title = cell.title;
            if (cell.node) td.appendChild(cell.node);
            else td.textContent = cell.text;
            tr.appendChild(td);
        }
        return tr;
    }

    function renderAlarms(a) {
        // The list is sent with every tick; the tables change only with it.
        const json = JSON.stringify(a);
        if (json === lastAlarmsJson) return;
        lastAlarmsJson = json;

        const active = a.active || [];
        const activeRows = active.map((al) => {
            const tr = row([
                { text: timeText(al.since_ms), title: fullTimeTitle(al.since_ms) },
                { text: `Ch ${al.channel}` },
                { text: AlarmKindText[al.kind] || al.kind },
                { text: SeverityText[al.severity] || al.severity || '—' },
                {
                    text: alarmQuantity(al.value, al.kind, al.unit ?? channelUnits[al.channel]),
                    className: 'num',
                },
                {
                    text: alarmQuantity(al.limit, al.kind, al.unit ?? channelUnits[al.channel]),
                    className: 'num',
                },
                { node: stateBadge(al.state) },
            ]);
            tr.dataset.alarm = al.state;
            tr.dataset.channel = al.channel;
            return tr;
        });
        $('alarm-list').replaceChildren(...activeRows);
        $('alarm-none').hidden = active.length > 0;
        setText($('active-count'), String(active.length));
        $('active-count').dataset.some = active.length > 0 ? 'yes' : 'no';

        const recent = (a.recent || []).slice(0, RecentRowsShown);
        const recentRows = recent.map((t) =>
            row([
                { text: timeText(t.time_ms), title: fullTimeTitle(t.time_ms) },
                { text: `Ch ${t.channel}` },
                { text: AlarmKindText[t.kind] || t.kind },
                {
                    text: alarmQuantity(t.value, t.kind, t.unit ?? channelUnits[t.channel]),
                    className: 'num',
                },
                {
                    text: alarmQuantity(t.limit, t.kind, t.unit ?? channelUnits[t.channel]),
                    className: 'num',
                },
                { node: stateBadge(t.state) },
            ]),
        );
        $('recent-list').replaceChildren(...recentRows);
        $('recent-none').hidden = recent.length > 0;
    }

    // ---- Charts --------------------------------------------------------------

    // Per channel: times in seconds (uPlot's unit), values, and the unit they are in.
    const traces = [];
    for (let n = 0; n <= Channels; ++n) traces.push({ t: [], v: [], unit: null, plot: null });
    let recentLoaded = false;
    let waitingSamples = [];
    let serverNowS = 0;

    function chartRange() {
        let earliest = Infinity;
        let latest = serverNowS;
        for (let n = 1; n <= Channels; ++n) {
            const t = traces[n].t;
            if (t.length) {
                earliest = Math.min(earliest, t[0]);
                latest = Math.max(latest, t[t.length - 1]);
            }
        }
        if (!latest) latest = Date.now() / 1000;
        let min = Math.max(latest - HourSeconds, Number.isFinite(earliest) ? earliest : latest);
        if (latest - min < MinChartSeconds) min = latest - MinChartSeconds;
        return [min, latest];
    }

    function valueRange(u, min, max) {
        if (min == null || max == null) return [0, 1];
        // A steady channel is not magnified into noise: at least one degree shown.
        const span = Math.max(max - min, 1);
        const mid = (min + max) / 2;
        return [mid - span * 0.6, mid + span * 0.6];
    }

    function makePlot(n) {
        const el = cards[n].chart;
        const axisFont = '11px system-ui, sans-serif';
        const plot = new uPlot(
            {
                width: Math.max(el.clientWidth, 120),
                height: ChartHeight,
                legend: { show: false },
                cursor: { show: false },
                select: { show: false },
                scales: { x: { time: true, range: () => chartRange() }, y: { range: valueRange } },
                axes: [
                    {
                        font: axisFont,
                        size: 22,
                        // Room for the longer labels with seconds.
                        space: (u, axis, min, max) => (max - min < 180 ? 85 : 60),
                        // Steps in seconds; 2 minutes gives a short run two labels.
                        incrs: [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1200, 1800, 3600],
                        stroke: '#555',
                        grid: { stroke: '#e6e8eb', width: 1 },
                        ticks: { show: false },
                        // Seconds only where the ticks are less than a minute apart.
                        values: (u, splits, axis, space, step) =>
                            splits.map((s) =>
                                (step < 60 ? clockTime : hoursMinutes).format(new Date(s * 1000)),
                            ),
                    },
                    {
                        font: axisFont,
                        size: 40,
                        space: 24,
                        stroke: '#555',
                        grid: { stroke: '#e6e8eb', width: 1 },
                        ticks: { show: false },
                    },
                ],
                // Points are drawn where samples are sparse enough to tell apart.
                series: [
                    {},
                    { stroke: '#1f5fa8', width: 1.5, points: { size: 4 }, spanGaps: false },
                ],
            },
            [traces[n].t, traces[n].v],
            el,
        );
        new ResizeObserver(() => {
            const width = Math.max(el.clientWidth, 120);
            if (width !== plot.width) plot.setSize({ width, height: ChartHeight });
        }).observe(el);
        return plot;
    }

    function buildCharts() {
        if (typeof uPlot !== 'function') return; // the page still works without its charts
        for (let n = 1; n <= Channels; ++n) traces[n].plot = makePlot(n);
    }

    function trimAndDraw() {
        const [min] = chartRange();
        const keepFrom = min - 1;
        for (let n = 1; n <= Channels; ++n) {
            const tr = traces[n];
            let drop = 0;
            while (drop < tr.t.length && tr.t[drop] < keepFrom) ++drop;
            if (drop) {
                tr.t.splice(0, drop);
                tr.v.splice(0, drop);
            }
            tr.plot?.setData([tr.t, tr.v]);
        }
    }

    function addSamples(samples) {
        if (!recentLoaded) {
            waitingSamples.push(...samples);
            return;
        }
        for (const s of samples) {
            const tr = traces[s.channel];
            if (!tr || !isNumber(s.time_ms)) continue;
            // A change of unit starts the channel's chart again: one scale per chart.
            if (s.unit && tr.unit && s.unit !== tr.unit) {
                tr.t = [];
                tr.v = [];
            }
            if (s.unit) tr.unit = s.unit;
            const t = s.time_ms / 1000;
            if (tr.t.length && t <= tr.t[tr.t.length - 1]) continue; // already had it
            tr.t.push(t);
            tr.v.push(isNumber(s.value) ? s.value : null);
        }
    }

    async function loadRecent(signal) {
        recentLoaded = false;
        waitingSamples = [];
        try {
            const body = await (await apiGet('/api/v1/recent', { signal })).json();
            for (const ch of body.channels || []) {
                const tr = traces[ch.channel];
                if (!tr) continue;
                const times = ch.times_ms || [];
                const values = ch.values || [];
                tr.t = times.map((ms) => ms / 1000);
                tr.v = values.map((v) => (isNumber(v) ? v : null));
                tr.unit = ch.unit ?? null;
            }
        } catch (error) {
            if (signal.aborted) return;
            // The charts then start from the live samples alone.
            if (!(error instanceof Unauthorized))
                console.warn('Kelvara: the last hour could not be read:', error);
        }
        if (signal.aborted) return;
        recentLoaded = true;
        const waiting = waitingSamples;
        waitingSamples = [];
        addSamples(waiting);
        trimAndDraw();
    }

    // ---- Live stream ---------------------------------------------------------

    function setConnection(kind, text) {
        const el = $('connection');
        el.className = `conn conn-${kind}`;
        setText(el, text);
        document.body.classList.toggle('stale', kind !== 'live');
    }

    function handleUpdate(update) {
        if (update.status) {
            renderStatus(update.status);
            if (isNumber(update.status.time_ms)) serverNowS = update.status.time_ms / 1000;
        }
        if (update.readings) {
            renderReadings(update.readings);
            if (isNumber(update.readings.time_ms))
                serverNowS = Math.max(serverNowS, update.readings.time_ms / 1000);
        }
        if (update.alarms) renderAlarms(update.alarms);
        if (Array.isArray(update.samples)) addSamples(update.samples);
        if (recentLoaded) trimAndDraw();
    }

    // Reads a text/event-stream body, calling onEvent(type, data) for every event.
    async function readEvents(body, onEvent, onBytes) {
        const reader = body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        let type = '';
        let data = [];
        const lineBreak = /\r\n|\r|\n/g;

        const takeLine = (line) => {
            if (line === '') {
                if (data.length) onEvent(type || 'message', data.join('\n'));
                type = '';
                data = [];
                return;
            }
            if (line[0] === ':') return; // a comment: the keep-alive
            const colon = line.indexOf(':');
            const field = colon < 0 ? line : line.slice(0, colon);
            let value = colon < 0 ? '' : line.slice(colon + 1);
            if (value[0] === ' ') value = value.slice(1);
            if (field === 'event') type = value;
            else if (field === 'data') data.push(value);
        };

        try {
            for (;;) {
                const { value, done } = await reader.read();
                if (done) break;
                onBytes();
                buffer += decoder.decode(value, { stream: true });
                let start = 0;
                lineBreak.lastIndex = 0;
                let m;
                while ((m = lineBreak.exec(buffer))) {
                    // A CR at the very end may be the first half of a CRLF.
                    if (m[0] === '\r' && m.index === buffer.length - 1) break;
                    takeLine(buffer.slice(start, m.index));
                    start = m.index + m[0].length;
                }
                buffer = buffer.slice(start);
            }
        } finally {
            reader.releaseLock();
        }
    }

    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

    async function run() {
        let retryMs = RetryFirstMs;
        for (;;) {
            const abort = new AbortController();
            let watchdog = 0;
            const fed = () => {
                clearTimeout(watchdog);
                watchdog = setTimeout(() => abort.abort(), StreamSilenceMs);
            };
            let live = false;
            try {
                setConnection('connecting', 'Connecting…');
                fed();
                const response = await apiGet('/api/v1/stream', {
                    accept: 'text/event-stream',
                    signal: abort.signal,
                });
                if (!response.body)
                    throw new Error('this browser cannot read a response as it arrives');
                // The last hour is read beside the stream; samples coming meanwhile wait for it.
                loadRecent(abort.signal);
                await readEvents(
                    response.body,
                    (type, data) => {
                        if (type !== 'update') return;
                        handleUpdate(JSON.parse(data));
                        if (!live) {
                            live = true;
                            retryMs = RetryFirstMs;
                            setConnection('live', 'Live');
                        }
                    },
                    fed,
                );
            } catch (error) {
                if (error instanceof Unauthorized) {
                    clearTimeout(watchdog);
                    await askForToken();
                    continue;
                }
                if (!abort.signal.aborted) console.warn('Kelvara: the live stream ended:', error);
            } finally {
                clearTimeout(watchdog);
                abort.abort();
            }
            // A stream that ends or fails is opened again, waiting longer each time.
            const wait = retryMs * (0.8 + Math.random() * 0.4);
            retryMs = Math.min(retryMs * 2, RetryMaxMs);
            const until = Date.now() + wait;
            while (Date.now() < until) {
                setConnection(
                    'lost',
                    `Reconnecting in ${Math.ceil((until - Date.now()) / 1000)} s`,
                );
                await sleep(Math.min(1000, until - Date.now()));
            }
        }
    }

    buildChannels();
    buildCharts();
    run();
})();
