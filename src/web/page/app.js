// Kelvara's live page: the station's state, its ten channels, their alarms and
// the last hour of each channel, kept current from the server's event stream.
// It only reads, unless the server allows actions (--http-allow-acknowledge):
// then it acknowledges and shelves alarms and adds notes, each a POST with the
// token and a JSON body.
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
    const ShelveSeconds = 3600;
    const NoteColour = '#6e3c96';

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
    const RecordingText = {
        off: 'Off',
        opening: 'Opening',
        recording: 'Recording',
        held: 'Held',
        stopped: 'Stopped',
    };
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
            const error = new Error(`${path}: HTTP ${response.status} ${text.trim()}`);
            error.status = response.status;
            // Seconds to wait before asking again (a recording being opened).
            const retryAfter = Number(response.headers.get('Retry-After'));
            if (response.status === 503 && retryAfter > 0) error.retryAfterS = retryAfter;
            throw error;
        }
        return response;
    }

    // An action: the JSON answered, or an Error with the server's reason.
    async function apiPost(path, body) {
        for (;;) {
            const response = await fetch(path, {
                method: 'POST',
                headers: requestHeaders({
                    'Content-Type': 'application/json',
                    Accept: 'application/json',
                }),
                body: JSON.stringify(body),
                cache: 'no-store',
            });
            const text = await response.text().catch(() => '');
            if (response.status === 401) {
                await askForToken();
                continue;
            }
            let answer = {};
            try {
                answer = JSON.parse(text);
            } catch {
                answer = { error: text.trim() };
            }
            if (!response.ok) throw new Error(answer.error || `HTTP ${response.status}`);
            return answer;
        }
    }

    // ---- Actions -------------------------------------------------------------

    // What the server lets this page do, and under whose name.
    const actions = { allowed: false, by: null, asked: false };

    async function loadActions() {
        if (actions.asked) return;
        actions.asked = true;
        try {
            const body = await (await apiGet('/api/v1/actions')).json();
            actions.allowed = body.allowed === true;
            actions.by = body.by || null;
        } catch (error) {
            actions.asked = false;
            if (!(error instanceof Unauthorized)) console.warn('Kelvara: actions:', error);
            return;
        }
        $('alarm-actions-head').hidden = !actions.allowed;
        $('note-form').hidden = !actions.allowed;
        if (actions.by) setText($('note-by'), `as ${actions.by}`);
        lastAlarmsJson = '';
        if (lastAlarms) renderAlarms(lastAlarms);
    }

    function actionMessage(text) {
        const el = $('action-message');
        setText(el, text);
        el.hidden = !text;
    }

    async function act(path, body, what) {
        try {
            await apiPost(path, body);
            actionMessage('');
            return true;
        } catch (error) {
            actionMessage(`${what} failed: ${error.message}`);
            return false;
        }
    }

    function alarmButtons(al) {
        const box = document.createElement('span');
        box.className = 'alarm-actions';
        const alarm = { channel: al.channel, kind: al.kind };
        if (al.state === 'active_unacknowledged' || al.state === 'cleared_unacknowledged') {
            const ack = document.createElement('button');
            ack.type = 'button';
            ack.className = 'acknowledge';
            ack.textContent = 'Acknowledge';
            ack.addEventListener('click', () =>
                act('/api/v1/alarms/acknowledge', alarm, 'Acknowledging'),
            );
            box.appendChild(ack);
        }
        if (al.state === 'shelved') {
            const back = document.createElement('button');
            back.type = 'button';
            back.className = 'unshelve';
            back.textContent = 'Unshelve';
            back.addEventListener('click', () =>
                act('/api/v1/alarms/unshelve', alarm, 'Unshelving'),
            );
            box.appendChild(back);
        } else if (al.state !== 'disabled' && al.state !== 'normal') {
            const shelve = document.createElement('button');
            shelve.type = 'button';
            shelve.className = 'shelve';
            shelve.textContent = 'Shelve 1 h';
            shelve.title = 'Hide this alarm for an hour';
            shelve.addEventListener('click', () =>
                act(
                    '/api/v1/alarms/shelve',
                    { ...alarm, duration_s: ShelveSeconds },
                    'Shelving',
                ),
            );
            box.appendChild(shelve);
        }
        return box;
    }

    async function addNote(event) {
        event.preventDefault();
        const input = $('note-text');
        const text = input.value.trim();
        if (!text) return;
        if (await act('/api/v1/notes', { text }, 'Adding the note')) {
            input.value = '';
            if (runView.opened) loadNotes();
        }
    }

    // ---- Station -------------------------------------------------------------

    // The recording as the last status told: null until then.
    let stationRecording = null;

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
        stationRecording = rec || null;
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
    // The colours the lab chose, where it chose one.
    const labColours = new Array(Channels + 1).fill(null);
    function colourOf(n) {
        return labColours[n] || ChannelColours[n - 1];
    }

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
                name: card.querySelector('.channel-name'),
                calibration: card.querySelector('.calibration'),
            };
        }
    }

    // The certificate and its due date; said as overdue once past it.
    function renderCalibration(el, cal) {
        const shown = !!cal && (!!cal.certificate || !!cal.due);
        if (el.hidden === shown) el.hidden = !shown;
        if (!shown) return;
        const what = cal.certificate ? `Certificate ${cal.certificate}` : 'Calibration';
        const due = cal.due ? (cal.overdue ? `, past its due date ${cal.due}` : `, due ${cal.due}`) : '';
        setText(el, what + due);
        const state = cal.overdue ? 'overdue' : '';
        if (el.dataset.state !== state) el.dataset.state = state;
    }

    function renderReadings(r) {
        for (const ch of r.channels || []) {
            const c = cards[ch.channel];
            if (!c) continue;
            channelUnits[ch.channel] = ch.unit ?? null;
            // The lab's name beside the channel's number.
            setText(c.name, ch.name ? `Channel ${ch.channel} · ${ch.name}` : `Channel ${ch.channel}`);
            renderCalibration(c.calibration, ch.calibration);
            if (labColours[ch.channel] !== (ch.colour ?? null)) {
                labColours[ch.channel] = ch.colour ?? null;
                $(`run-channel-${ch.channel}`)?.parentElement?.style.setProperty(
                    '--colour',
                    colourOf(ch.channel),
                );
            }
            const runLabel = $(`run-channel-${ch.channel}`)?.parentElement;
            if (runLabel) runLabel.title = c.name.textContent;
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

    let lastAlarms = null;

    function renderAlarms(a) {
        // The list is sent with every tick; the tables change only with it.
        lastAlarms = a;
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
                ...(actions.allowed ? [{ node: alarmButtons(al) }] : []),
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

    // ---- Whole run -----------------------------------------------------------

    // The whole recording as one chart, read only when asked for: per column of
    // the chart the true minimum and maximum of each channel, so that a single
    // sample out of line shows however far the chart is zoomed out.
    const RunMaxColumns = 4000;
    const RunMinSpanMs = 1000;
    const RunChartHeight = 340;
    const RunWheelDelayMs = 250;
    const RunZoomStep = 1.25;
    const ChannelColours = [
        '#1f77b4',
        '#ff7f0e',
        '#2ca02c',
        '#d62728',
        '#9467bd',
        '#8c564b',
        '#e377c2',
        '#7f7f7f',
        '#bcbd22',
        '#17becf',
    ];
    const dayMonth = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });
    const dayMonthYear = new Intl.DateTimeFormat(undefined, {
        year: 'numeric',
        month: 'short',
        day: 'numeric',
    });

    const runView = {
        opened: false,
        firstMs: 0, // of the recording, as the last answer told
        lastMs: 0,
        fromMs: 0, // the range shown
        toMs: 0,
        answer: null, // the last answer drawn
        chosen: new Array(Channels + 1).fill(true),
        hasSamples: new Array(Channels + 1).fill(false),
        plot: null,
        request: 0, // numbers the fetches: only the latest is drawn
        wheelTimer: 0,
        resize: null, // keeps the chart as wide as its panel
        notes: [], // the recording's notes, oldest first
    };

    function nothingRecorded() {
        const rec = stationRecording;
        return rec !== null && (!rec.status || rec.status === 'off') && !rec.file;
    }

    function durationText(ms) {
        if (ms < 1000) return `${wholeNumber.format(ms)} ms`;
        if (ms < 60000) return `${upToTwoDecimals.format(ms / 1000)} s`;
        if (ms < 3600000) return `${upToTwoDecimals.format(ms / 60000)} min`;
        if (ms < 86400000) return `${upToTwoDecimals.format(ms / 3600000)} h`;
        return `${upToTwoDecimals.format(ms / 86400000)} d`;
    }

    function runMessage(text) {
        const el = $('run-message');
        setText(el, text);
        el.hidden = !text;
    }

    function runChartWidth() {
        return Math.max($('run-chart').clientWidth, 200);
    }

    function buildRunPanel() {
        const box = $('run-channels');
        for (let n = 1; n <= Channels; ++n) {
            const label = document.createElement('label');
            label.className = 'run-channel';
            label.style.setProperty('--colour', colourOf(n));
            const input = document.createElement('input');
            input.type = 'checkbox';
            input.id = `run-channel-${n}`;
            input.checked = true;
            input.disabled = true;
            input.addEventListener('change', () => {
                runView.chosen[n] = input.checked;
                drawRun();
            });
            const swatch = document.createElement('span');
            swatch.className = 'swatch';
            label.append(input, swatch, String(n));
            label.title = `Channel ${n}`;
            box.appendChild(label);
        }
        $('run-show').addEventListener('click', openRun);
        $('run-earlier').addEventListener('click', () => panRun(-0.5));
        $('run-later').addEventListener('click', () => panRun(0.5));
        $('run-all').addEventListener('click', () => fetchRun(null, null));
        const chart = $('run-chart');
        chart.addEventListener('keydown', runKey);
        chart.addEventListener('dblclick', (event) => {
            event.preventDefault();
            fetchRun(null, null);
        });
        chart.addEventListener('wheel', runWheel, { passive: false });
        // Its keys work once it is clicked, as after a Tab.
        chart.addEventListener('mousedown', () => chart.focus({ preventScroll: true }));
    }

    function openRun() {
        if (nothingRecorded()) {
            showNothingRecorded();
            return;
        }
        if (typeof uPlot !== 'function') {
            runMessage('The chart cannot be drawn: its script did not load.');
            return;
        }
        runView.opened = true;
        $('run-show').hidden = true;
        $('run-body').hidden = false;
        fetchRun(null, null);
    }

    function showNothingRecorded() {
        runView.opened = false;
        runView.plot?.destroy();
        runView.plot = null;
        $('run-body').hidden = true;
        $('run-show').hidden = true;
        $('run-panel').dataset.state = 'nothing';
        runMessage('Nothing is recorded: this station samples without a recording.');
    }

    // The recording's notes, drawn over the run and listed under it.
    async function loadNotes() {
        try {
            const body = await (await apiGet('/api/v1/notes')).json();
            runView.notes = Array.isArray(body.notes) ? body.notes : [];
        } catch (error) {
            if (error instanceof Unauthorized) {
                await askForToken();
                return loadNotes();
            }
            if (error.status !== 404) console.warn('Kelvara: notes:', error);
            runView.notes = [];
        }
        runView.plot?.redraw(false, false);
        listNotes();
    }

    function notesShown() {
        return runView.notes.filter(
            (n) => isNumber(n.time_ms) && n.time_ms >= runView.fromMs && n.time_ms <= runView.toMs,
        );
    }

    function listNotes() {
        const items = notesShown().map((n) => {
            const li = document.createElement('li');
            const time = document.createElement('time');
            time.textContent = dateAndTime.format(new Date(n.time_ms));
            time.title = fullTimeTitle(n.time_ms);
            li.append(time, ` ${n.text}`);
            if (n.by) {
                const by = document.createElement('span');
                by.className = 'by';
                by.textContent = ` — ${n.by}`;
                li.appendChild(by);
            }
            return li;
        });
        $('run-notes').replaceChildren(...items);
        $('run-notes').hidden = items.length === 0;
    }

    // A dashed line at each note's time, its text at the foot of the plot.
    function drawNotes(u) {
        const { ctx } = u;
        const { left, top, width, height } = u.bbox;
        const ratio = window.devicePixelRatio || 1;
        const shown = notesShown();
        ctx.save();
        ctx.beginPath();
        ctx.rect(left, top, width, height);
        ctx.clip();
        ctx.font = `${12 * ratio}px system-ui, sans-serif`;
        ctx.textBaseline = 'bottom';
        ctx.textAlign = 'left';
        let lastRight = -Infinity;
        let row = 0;
        for (const n of shown) {
            const x = Math.round(u.valToPos(n.time_ms / 1000, 'x', true));
            ctx.strokeStyle = NoteColour;
            ctx.lineWidth = 2 * ratio;
            ctx.setLineDash([5 * ratio, 3 * ratio]);
            ctx.beginPath();
            ctx.moveTo(x, top);
            ctx.lineTo(x, top + height);
            ctx.stroke();
            ctx.setLineDash([]);
            const text = n.text.length > 40 ? `${n.text.slice(0, 39)}…` : n.text;
            const textWidth = ctx.measureText(text).width + 8 * ratio;
            // Beside the line, on its left where the plot ends first.
            const boxLeft =
                x + 2 * ratio + textWidth > left + width ? x - 2 * ratio - textWidth : x + 2 * ratio;
            row = boxLeft <= lastRight ? (row + 1) % 3 : 0;
            lastRight = Math.max(lastRight, boxLeft + textWidth);
            const lineHeight = 16 * ratio;
            const y = top + height - 2 * ratio - row * lineHeight;
            ctx.fillStyle = 'rgba(255, 255, 255, 0.85)';
            ctx.fillRect(boxLeft, y - lineHeight, textWidth, lineHeight);
            ctx.fillStyle = NoteColour;
            ctx.fillText(text, boxLeft + 4 * ratio, y - 2 * ratio);
        }
        ctx.restore();
        const el = $('run-chart');
        el.dataset.notes = String(shown.length);
        el.dataset.noteXs = shown
            .map((n) => Math.round(u.valToPos(n.time_ms / 1000, 'x', true)))
            .join(' ');
    }

    // Reads fromMs to toMs (both null: the whole run) at a column a pixel.
    async function fetchRun(fromMs, toMs) {
        clearTimeout(runView.wheelTimer);
        const request = ++runView.request;
        const columns = Math.min(RunMaxColumns, Math.round(runChartWidth()));
        let path = `/api/v1/run?columns=${columns}`;
        if (fromMs !== null)
            path += `&from_ms=${Math.floor(fromMs)}&to_ms=${Math.ceil(toMs)}`;
        $('run-panel').dataset.state = 'loading';
        for (;;) {
            try {
                const body = await (await apiGet(path)).json();
                if (request !== runView.request) return;
                showRun(body, fromMs, toMs);
                if (fromMs === null) loadNotes();
                else listNotes();
                return;
            } catch (error) {
                if (request !== runView.request) return;
                if (error instanceof Unauthorized) {
                    await askForToken();
                    continue;
                }
                if (error.status === 404) {
                    showNothingRecorded();
                    return;
                }
                if (error.retryAfterS) {
                    runMessage('The recording is being opened…');
                    await new Promise((done) => setTimeout(done, error.retryAfterS * 1000));
                    if (request !== runView.request) return;
                    continue;
                }
                $('run-panel').dataset.state = 'failed';
                runMessage(`The run could not be read: ${error.message}`);
                return;
            }
        }
    }

    function showRun(body, fromMs, toMs) {
        runView.answer = body;
        runView.firstMs = isNumber(body.first_ms) ? body.first_ms : 0;
        runView.lastMs = isNumber(body.last_ms) ? body.last_ms : runView.firstMs;
        const whole = fromMs === null;
        if (whole) runView.hasSamples.fill(false);
        for (const ch of body.channels || [])
            if ((ch.count || []).some((c) => c > 0)) runView.hasSamples[ch.channel] = true;
        for (let n = 1; n <= Channels; ++n) $(`run-channel-${n}`).disabled = !runView.hasSamples[n];
        const empty = runView.firstMs === 0 && runView.lastMs === 0;
        if (whole) {
            fromMs = runView.firstMs;
            toMs = Math.max(runView.lastMs, fromMs + RunMinSpanMs);
        }
        runView.fromMs = fromMs;
        runView.toMs = toMs;
        runMessage(empty ? 'Nothing recorded yet: the recording holds no samples.' : '');
        $('run-panel').dataset.state = 'shown';
        drawRun();
    }

    // The chart's data: x at the middle of each column, then each channel shown
    // as its maximum and minimum, a band between them.
    function runSeries() {
        const body = runView.answer;
        const chs = (body?.channels || []).filter(
            (ch) => runView.chosen[ch.channel] && runView.hasSamples[ch.channel],
        );
        const columns = chs.length ? chs[0].min.length : 0;
        const columnMs = body?.column_ms || 1;
        const xs = new Array(columns);
        for (let i = 0; i < columns; ++i) xs[i] = (body.start_ms + (i + 0.5) * columnMs) / 1000;
        const data = [xs];
        const series = [{}];
        const bands = [];
        const units = new Set();
        const gapsOnly = (values) => values.map((v) => (isNumber(v) ? v : null));
        for (const ch of chs) {
            const colour = colourOf(ch.channel);
            const max = gapsOnly(ch.max);
            const bridged = 3 * usualSpacing(max);
            const points = {
                show: false,
                size: 5,
                fill: colour,
                filter: (u, seriesIdx) => lonePoints(u.data[seriesIdx], bridged),
            };
            const gaps = (u, seriesIdx, i0, i1, found) => longGaps(u, found, bridged);
            series.push(
                { label: `Ch ${ch.channel} max`, stroke: colour, width: 1.5, points, gaps },
                { label: `Ch ${ch.channel} min`, stroke: colour, width: 1.5, points, gaps },
            );
            data.push(max, gapsOnly(ch.min));
            bands.push({ series: [series.length - 2, series.length - 1], fill: colour + '40' });
            if (ch.unit) units.add(ch.unit);
        }
        return { data, series, bands, units, channels: chs.length, columns };
    }

    // The instrument shows one channel at a time, so a channel may have samples
    // only every few columns when zoomed in. The empty columns between are its
    // usual pace, not a gap: the line goes on across as many as three times the
    // median number between its samples (a round or two missed), and breaks
    // where there are more (the thermometer lost, sampling paused). A channel
    // with a sample in most columns breaks at every empty one.
    function usualSpacing(values) {
        const spacings = [];
        let last = -1;
        for (let i = 0; i < values.length; ++i) {
            if (values[i] === null) continue;
            if (last >= 0) spacings.push(i - last - 1);
            last = i;
        }
        if (!spacings.length) return 0;
        spacings.sort((a, b) => a - b);
        return spacings[Math.floor(spacings.length / 2)];
    }

    // uPlot's gaps (runs of empty columns, in canvas pixels from the first to
    // the last) that are longer than the columns bridged.
    function longGaps(u, found, bridged) {
        const xs = u.data[0];
        if (!bridged || xs.length < 2) return found;
        const columnPx = Math.abs(u.valToPos(xs[1], 'x', true) - u.valToPos(xs[0], 'x', true));
        if (!(columnPx > 0)) return found;
        return found.filter(
            ([from, to]) => Math.round(Math.abs(to - from) / columnPx) + 1 > bridged,
        );
    }

    // A column with a gap on both sides has no line to show it: a point does.
    function lonePoints(values, bridged) {
        const lone = [];
        let last = -Infinity;
        for (let i = 0; i < values.length; ++i) {
            if (values[i] === null) continue;
            let next = i + 1;
            while (next < values.length && values[next] === null) ++next;
            if (i - last - 1 > bridged && (next >= values.length || next - i - 1 > bridged))
                lone.push(i);
            last = i;
        }
        return lone.length ? lone : null;
    }

    function runAxisValues(u, splits, axis, space, step) {
        let lastDay = '';
        return splits.map((s, i) => {
            const d = new Date(s * 1000);
            if (step >= 86400) return (step >= 86400 * 60 ? dayMonthYear : dayMonth).format(d);
            const time = (step < 60 ? clockTime : hoursMinutes).format(d);
            const day = dayMonth.format(d);
            const label = i === 0 || day !== lastDay ? `${time}\n${day}` : time;
            lastDay = day;
            return label;
        });
    }

    function drawRun() {
        if (!runView.opened || !runView.answer) return;
        const el = $('run-chart');
        const { data, series, bands, units, channels, columns } = runSeries();
        runView.plot?.destroy();
        const axisFont = '12px system-ui, sans-serif';
        const unitLabel = [...units].sort().map(unitText).join(' / ');
        const plot = new uPlot(
            {
                width: runChartWidth(),
                height: RunChartHeight,
                legend: { show: false },
                cursor: {
                    points: { show: false },
                    drag: { x: true, y: false, setScale: false },
                    // A double-click shows the whole run (the chart's own listener).
                    bind: { dblclick: () => null },
                },
                select: { show: true },
                scales: {
                    x: { time: true, range: () => [runView.fromMs / 1000, runView.toMs / 1000] },
                    y: { range: valueRange },
                },
                axes: [
                    {
                        font: axisFont,
                        size: 46,
                        space: 80,
                        incrs: [
                            1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200,
                            10800, 21600, 43200, 86400, 172800, 604800, 1209600, 2419200,
                            7257600, 15724800, 31536000,
                        ],
                        stroke: '#444',
                        grid: { stroke: '#e6e8eb', width: 1 },
                        ticks: { stroke: '#c5ccd4', width: 1, size: 4 },
                        values: runAxisValues,
                    },
                    {
                        font: axisFont,
                        size: 56,
                        space: 30,
                        stroke: '#444',
                        label: unitLabel,
                        labelFont: axisFont,
                        labelSize: 18,
                        grid: { stroke: '#e6e8eb', width: 1 },
                        ticks: { stroke: '#c5ccd4', width: 1, size: 4 },
                    },
                ],
                series,
                bands,
                hooks: {
                    draw: [drawNotes],
                    setSelect: [
                        (u) => {
                            const { left, width } = u.select;
                            if (width < 3) return;
                            const from = u.posToVal(left, 'x') * 1000;
                            const to = u.posToVal(left + width, 'x') * 1000;
                            u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
                            zoomRun(from, to, true);
                        },
                    ],
                },
            },
            data,
            el,
        );
        runView.plot = plot;
        el.dataset.channels = String(channels);
        el.dataset.columns = String(columns);
        const note = $('run-units');
        note.hidden = units.size < 2;
        setText(
            note,
            units.size < 2
                ? ''
                : `The channels shown are in ${[...units].sort().map(unitText).join(' and ')}: each is drawn in its own unit, not converted.`,
        );
        showRunReadout();
        if (!runView.resize) {
            let width = el.clientWidth;
            runView.resize = new ResizeObserver(() => {
                if (el.clientWidth === width || !runView.plot) return;
                width = el.clientWidth;
                runView.plot.setSize({ width: runChartWidth(), height: RunChartHeight });
            });
            runView.resize.observe(el);
        }
    }

    function showRunReadout() {
        const body = runView.answer;
        const el = $('run-chart');
        el.dataset.fromMs = String(Math.floor(runView.fromMs));
        el.dataset.toMs = String(Math.ceil(runView.toMs));
        const whole =
            runView.fromMs <= runView.firstMs && runView.toMs >= runView.lastMs ? ' (all)' : '';
        const column = body?.column_ms ? ` · each column: ${durationText(body.column_ms)}` : '';
        setText(
            $('run-readout'),
            `${dateAndTime.format(new Date(runView.fromMs))} – ${dateAndTime.format(new Date(runView.toMs))}${whole}${column}`,
            `${fullTimeTitle(runView.fromMs)}\n${fullTimeTitle(runView.toMs)}`,
        );
    }

    // Shows fromMs to toMs, kept within the run, now with the columns already
    // read and then (at once, or when the wheel rests) at full resolution.
    function zoomRun(fromMs, toMs, now) {
        if (!runView.answer) return;
        const lo = runView.firstMs;
        const hi = Math.max(runView.lastMs, lo + RunMinSpanMs);
        let span = Math.max(toMs - fromMs, RunMinSpanMs);
        if (span >= hi - lo) {
            fromMs = lo;
            span = hi - lo;
        } else {
            fromMs = Math.min(Math.max(fromMs, lo), hi - span);
        }
        // At an end of the run already: nothing more to read.
        if (fromMs === runView.fromMs && fromMs + span === runView.toMs && now) return;
        runView.fromMs = fromMs;
        runView.toMs = fromMs + span;
        runView.plot?.setScale('x', { min: runView.fromMs / 1000, max: runView.toMs / 1000 });
        showRunReadout();
        clearTimeout(runView.wheelTimer);
        ++runView.request; // an answer on its way is for a range no longer shown
        const fetchShown = () => fetchRun(runView.fromMs, runView.toMs);
        if (now) fetchShown();
        else runView.wheelTimer = setTimeout(fetchShown, RunWheelDelayMs);
    }

    function panRun(fraction) {
        const span = runView.toMs - runView.fromMs;
        zoomRun(runView.fromMs + span * fraction, runView.toMs + span * fraction, true);
    }

    // Zooms by factor (below 1: in) about the time atMs.
    function scaleRun(factor, atMs, now) {
        zoomRun(
            atMs - (atMs - runView.fromMs) * factor,
            atMs + (runView.toMs - atMs) * factor,
            now,
        );
    }

    function runWheel(event) {
        const plot = runView.plot;
        if (!plot || !event.deltaY) return;
        event.preventDefault();
        const rect = plot.over.getBoundingClientRect();
        const x = Math.min(Math.max(event.clientX - rect.left, 0), rect.width);
        const atMs = plot.posToVal(x, 'x') * 1000;
        scaleRun(event.deltaY > 0 ? RunZoomStep : 1 / RunZoomStep, atMs, false);
    }

    function runKey(event) {
        if (!runView.plot || event.altKey || event.ctrlKey || event.metaKey) return;
        const middle = (runView.fromMs + runView.toMs) / 2;
        switch (event.key) {
            case 'ArrowLeft':
                panRun(-0.5);
                break;
            case 'ArrowRight':
                panRun(0.5);
                break;
            case '+':
            case '=':
                scaleRun(1 / RunZoomStep, middle, false);
                break;
            case '-':
            case '−':
            case '_':
                scaleRun(RunZoomStep, middle, false);
                break;
            case 'Home':
                fetchRun(null, null);
                break;
            default:
                return;
        }
        event.preventDefault();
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
                            loadActions();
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
    buildRunPanel();
    $('note-form').addEventListener('submit', addNote);
    run();
})();
