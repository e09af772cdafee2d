#!/usr/bin/env node
// The live page in a real browser: kelvara-sim feeds kelvara-logger, whose HTTP
// server the page is read from in Debian's Chromium.
//
//   KELVARA_LOGGER=build/src/app/kelvara-logger KELVARA_SIM=build/tools/kelvara-sim \
//     node tests/browser/page.test.mjs
//   node tests/browser/page.test.mjs LOGGER SIM
//
// KELVARA_SCREENSHOT=FILE saves the page as seen at the end, with the whole run
// shown (KELVARA_SCREENSHOT_AFTER_S=N: once N seconds are recorded);
// KELVARA_CHROMIUM names another browser than /usr/bin/chromium. Exits 0 when
// every check holds.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

let chromium;
try {
    ({ chromium } = await import('playwright-core'));
} catch (error) {
    console.error(
        `FAIL: playwright-core is not installed (npm ci --prefix tests/browser, as scripts/deps.sh does): ${error.message}`,
    );
    process.exit(1);
}

const logger = process.env.KELVARA_LOGGER || process.argv[2];
const sim = process.env.KELVARA_SIM || process.argv[3];
const browserPath = process.env.KELVARA_CHROMIUM || '/usr/bin/chromium';
const screenshot = process.env.KELVARA_SCREENSHOT || '';
const screenshotAfterS = Number(process.env.KELVARA_SCREENSHOT_AFTER_S || 0);

// Channel 1 of the simulator (in Celsius) starts between 18 and 90 degrees and
// wanders slowly about there: a high limit of 15 is crossed at its first sample
// and stays so. Channel 2's limit is never reached: it must stay normal.
const AlarmChannel = 1;
const QuietChannel = 2;
const alarmConfig = {
    version: 1,
    channels: [
        { channel: AlarmChannel, high: 15, severity: 'high' },
        { channel: QuietChannel, high: 1000, low: -100 },
    ],
};

// The server asks for this token: the page must ask for it once, then send it.
// Its name is recorded with what the page does with it.
const token = crypto.randomBytes(16).toString('hex');
const tokenName = 'operator';
const noteText = `Door opened, ${crypto.randomBytes(3).toString('hex')}`;
const NoteColour = [0x6e, 0x3c, 0x96];

const children = [];
let tmpDir = '';
let browser = null;

class Failure extends Error {}

function fail(message) {
    throw new Failure(message);
}

const began = Date.now();
function ok(message) {
    console.log(`ok - ${message} [${((Date.now() - began) / 1000).toFixed(1)} s]`);
}

function start(program, args) {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const entry = { name: path.basename(program), child, stderr: '', exited: null };
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
        entry.stderr = (entry.stderr + text).slice(-8000);
    });
    child.on('exit', (code, signal) => {
        entry.exited = signal ? `signal ${signal}` : `status ${code}`;
    });
    child.on('error', (error) => {
        entry.exited = `not started: ${error.message}`;
    });
    children.push(entry);
    return entry;
}

function describeExit(entry) {
    return `${entry.name} ended (${entry.exited}): ${entry.stderr.trim() || 'nothing on standard error'}`;
}

async function stopChildren() {
    // The logger first, so that it does not see its thermometer go away.
    for (const entry of [...children].reverse()) {
        if (entry.exited !== null || entry.child.exitCode !== null || entry.child.pid === undefined)
            continue;
        const exited = once(entry.child, 'exit');
        entry.child.kill('SIGTERM');
        const timer = setTimeout(() => entry.child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
    }
}

async function firstLine(entry, timeoutMs) {
    const lines = readline.createInterface({ input: entry.child.stdout });
    const timer = setTimeout(() => lines.close(), timeoutMs);
    try {
        for await (const line of lines) return line.trim();
    } finally {
        clearTimeout(timer);
    }
    fail(
        `${entry.name} printed no port path within ${timeoutMs} ms (${entry.exited ?? 'still running'}): ${entry.stderr.trim()}`,
    );
}

async function freePort() {
    const server = net.createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const { port } = server.address();
    server.close();
    await once(server, 'close');
    return port;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForHealth(base, loggerEntry, timeoutMs) {
    const until = Date.now() + timeoutMs;
    let last = 'no answer';
    while (Date.now() < until) {
        if (loggerEntry.exited !== null) fail(describeExit(loggerEntry));
        try {
            const response = await fetch(`${base}/healthz`, { signal: AbortSignal.timeout(2000) });
            const text = (await response.text()).trim();
            if (response.status === 200) return;
            last = `${response.status} ${text}`;
        } catch (error) {
            last = error.cause?.code || error.message;
        }
        await sleep(200);
    }
    fail(
        `GET /healthz did not answer 200 within ${timeoutMs / 1000} s (last: ${last}); logger: ${loggerEntry.stderr.trim()}`,
    );
}

async function apiJson(base, pathName) {
    const response = await fetch(base + pathName, {
        headers: { Authorization: `Bearer ${token}` },
        signal: AbortSignal.timeout(5000),
    });
    if (!response.ok) fail(`GET ${pathName} answered ${response.status}`);
    return response.json();
}

// The page's numbers are in the browser's locale, here en-US.
function shownNumber(text) {
    const m = /^\s*([-\u2212]?\d[\d,]*(?:\.\d+)?)\s*$/.exec(text);
    return m ? Number(m[1].replace('\u2212', '-').replaceAll(',', '')) : NaN;
}

async function run() {
    if (!logger || !sim)
        fail('give the programs as KELVARA_LOGGER and KELVARA_SIM, or as arguments: LOGGER SIM');
    for (const program of [logger, sim, browserPath])
        if (!fs.existsSync(program)) fail(`${program} does not exist`);

    tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvara-page-'));
    const alarmsFile = path.join(tmpDir, 'alarms.json');
    fs.writeFileSync(alarmsFile, JSON.stringify(alarmConfig, null, 2));
    const channelsFile = path.join(tmpDir, 'channels.json');
    fs.writeFileSync(
        channelsFile,
        JSON.stringify({
            channels: [
                {
                    channel: 2,
                    name: 'oven inlet',
                    calibration: { certificate: 'CAL-2291', due: '2020-06-30', offset: 0 },
                },
            ],
        }),
    );
    const tokenFile = path.join(tmpDir, 'token');
    fs.writeFileSync(tokenFile, `${tokenName}:${token}\n`, { mode: 0o600 });

    // The logger samples the one channel the thermometer shows at each tick
    // (--sample last): at 11 frames a second, one frame past a whole round of
    // ten, each tick finds the next channel, so all ten have a sample within
    // about ten ticks and the run is long enough to zoom into by then.
    const simEntry = start(sim, ['--unit', 'C', '--seed', '7', '--rate', '11']);
    const pty = await firstLine(simEntry, 10000);
    if (!pty.startsWith('/')) fail(`kelvara-sim printed "${pty}" instead of a port path`);

    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const recordedSince = Date.now();
    const loggerEntry = start(logger, [
        '--port',
        pty,
        '--record',
        path.join(tmpDir, 'run.kelvara'),
        '--interval',
        '1',
        '--sample',
        'last',
        '--alarms',
        alarmsFile,
        '--channels',
        channelsFile,
        '--http',
        `127.0.0.1:${port}`,
        '--http-token-file',
        tokenFile,
        '--http-allow-acknowledge',
    ]);
    await waitForHealth(base, loggerEntry, 20000);
    ok(`logger serves ${base} (sim on ${pty})`);

    browser = await chromium.launch({ executablePath: browserPath, headless: true });
    const context = await browser.newContext({
        viewport: { width: 1280, height: 900 },
        locale: 'en-US',
    });
    const page = await context.newPage();

    // Everything that goes wrong in the page until the checks are done; the
    // stream cut off when the browser closes is no failure, nor are the API's
    // 401s before the page has been given the token.
    const problems = [];
    let watching = true;
    let tokenGiven = false;
    let refusedBeforeToken = 0;
    const expectedRefusal = (status, url) =>
        !tokenGiven && status === 401 && new URL(url).pathname.startsWith('/api/');
    page.on('console', (message) => {
        if (!watching || message.type() !== 'error') return;
        const url = message.location()?.url || '';
        if (!tokenGiven && /status of 401/.test(message.text()) && url && expectedRefusal(401, url))
            return;
        problems.push(`console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => {
        if (watching) problems.push(`uncaught in the page: ${error.message}`);
    });
    page.on('requestfailed', (request) => {
        if (watching)
            problems.push(
                `request failed: ${request.method()} ${request.url()}: ${request.failure()?.errorText}`,
            );
    });
    const runRequests = [];
    page.on('request', (request) => {
        const url = new URL(request.url());
        if (url.pathname === '/api/v1/run') runRequests.push(url);
    });
    page.on('response', (response) => {
        if (!watching || response.status() < 400) return;
        if (expectedRefusal(response.status(), response.url())) ++refusedBeforeToken;
        else problems.push(`request answered ${response.status()}: ${response.url()}`);
    });

    let response;
    try {
        response = await page.goto(`${base}/`, { waitUntil: 'load' });
    } catch (error) {
        fail(`GET / failed: ${error.message.split("\n")[0]}; ${loggerEntry.name} (${loggerEntry.exited ?? "running"}): ${loggerEntry.stderr.trim()}`);
    }
    if (!response || response.status() !== 200) fail(`GET / answered ${response?.status()}`);

    // Refused without the token, the page asks for it, keeps it and goes on.
    try {
        await page.waitForSelector('#token-dialog[open] #token-input', { timeout: 10000 });
    } catch {
        fail('the page did not ask for the access token the server wants');
    }
    if (refusedBeforeToken === 0)
        fail('the page asked for a token before the server refused a request');
    await page.fill('#token-input', token);
    tokenGiven = true;
    await page.click('#token-form button[type=submit]');
    await page.waitForSelector('#token-dialog', { state: 'hidden', timeout: 5000 });
    const kept = await page.evaluate(() => sessionStorage.getItem('kelvaraToken'));
    if (kept !== token)
        fail(`sessionStorage.kelvaraToken holds ${JSON.stringify(kept)}, not the token given`);
    ok(`the page asked for the token once (${refusedBeforeToken} requests refused) and keeps it`);

    // The station and every channel's reading, as numbers in degrees Celsius.
    const status = await apiJson(base, '/api/v1/status');
    try {
        await page.waitForFunction(
            (name) => document.getElementById('station-name')?.textContent.trim() === name,
            status.station,
            { timeout: 10000 },
        );
    } catch {
        fail(
            `#station-name shows "${await page.textContent('#station-name')}", not the station "${status.station}"`,
        );
    }
    const stateText = (await page.textContent('#station-state')).trim();
    if (!/sampling/i.test(stateText))
        fail(`#station-state shows "${stateText}" while the station samples`);
    ok(`station "${status.station}" shown, state "${stateText}"`);

    const readTemperatures = () =>
        page.evaluate(() =>
            Array.from({ length: 10 }, (_, i) => {
                const card = document.getElementById(`channel-${i + 1}`);
                return {
                    temperature: card?.querySelector('.temperature')?.textContent ?? null,
                    unit: card?.querySelector('.unit')?.textContent ?? '',
                    time: card?.querySelector('.time')?.textContent ?? '',
                };
            }),
        );
    const allNumbers = (cards) =>
        cards.every((c) => Number.isFinite(shownNumber(c.temperature ?? '')));
    let cards = [];
    for (const until = Date.now() + 30000; Date.now() < until; await sleep(200)) {
        cards = await readTemperatures();
        if (allNumbers(cards)) break;
    }
    if (!allNumbers(cards))
        fail(
            `not every channel shows a temperature: ${cards.map((c, i) => `${i + 1}: "${c.temperature}"`).join(', ')}`,
        );
    const readings = await apiJson(base, '/api/v1/readings');
    for (const ch of readings.channels) {
        const shown = shownNumber(cards[ch.channel - 1].temperature);
        // A tick may fall between the page's reading and the server's.
        if (typeof ch.temperature !== 'number' || Math.abs(shown - ch.temperature) > 1)
            fail(`channel ${ch.channel} shows ${shown}, the server says ${ch.temperature}`);
        if (!cards[ch.channel - 1].unit.includes('C'))
            fail(
                `channel ${ch.channel} shows the unit "${cards[ch.channel - 1].unit}" for Celsius`,
            );
    }
    ok(`all ten channels show their temperatures (${cards.map((c) => c.temperature).join(', ')})`);

    // The lab's name beside the channel's number, and its certificate past
    // its due date.
    const named = await page.evaluate(() => {
        const card = document.getElementById('channel-2');
        const calibration = card.querySelector('.calibration');
        return {
            name: card.querySelector('.channel-name').textContent,
            other: document.querySelector('#channel-3 .channel-name').textContent,
            calibration: calibration.hidden ? null : calibration.textContent,
        };
    });
    if (named.name !== 'Channel 2 · oven inlet' || named.other !== 'Channel 3')
        fail(`the channels are captioned "${named.name}" and "${named.other}"`);
    if (named.calibration !== 'Certificate CAL-2291, past its due date 2020-06-30')
        fail(`channel 2's calibration shows ${JSON.stringify(named.calibration)}`);
    if (readings.channels[1].name !== 'oven inlet' || readings.channels[1].calibration?.overdue !== true)
        fail(`/api/v1/readings gives channel 2 as ${JSON.stringify(readings.channels[1])}`);
    ok(`channel 2 shown as "${named.name}", "${named.calibration}"`);

    // Live: the next tick reaches the page without reloading it.
    const before = await readTemperatures();
    const started = Date.now();
    try {
        await page.waitForFunction(
            (old) =>
                old.some((c, i) => {
                    const card = document.getElementById(`channel-${i + 1}`);
                    return (
                        card.querySelector('.time').textContent !== c.time ||
                        card.querySelector('.temperature').textContent !== c.temperature
                    );
                }),
            before,
            { timeout: 2500, polling: 50 },
        );
    } catch {
        fail(
            `no channel's time or value changed within 2.5 s (still ${before[0].time}, ${before[0].temperature})`,
        );
    }
    ok(`the page updated ${Date.now() - started} ms later`);

    // The alarm: on its channel in colour and text, and in the list; the other
    // configured channel stays normal.
    const alarmCard = `#channel-${AlarmChannel}`;
    try {
        await page.waitForFunction(
            (sel) => {
                const card = document.querySelector(sel);
                return card && card.dataset.alarm && card.dataset.alarm !== 'normal';
            },
            alarmCard,
            { timeout: 15000 },
        );
    } catch {
        fail(
            `${alarmCard} still has data-alarm="${await page.getAttribute(alarmCard, 'data-alarm')}"; logger: ${loggerEntry.stderr.trim()}`,
        );
    }
    const alarmState = await page.getAttribute(alarmCard, 'data-alarm');
    const serverReadings = await apiJson(base, '/api/v1/readings');
    const serverState = serverReadings.channels[AlarmChannel - 1].alarm;
    if (alarmState !== serverState)
        fail(`${alarmCard} has data-alarm="${alarmState}", the server says "${serverState}"`);
    const badge = (await page.textContent(`${alarmCard} .alarm-text`)).trim();
    if (!badge || /^normal$/i.test(badge)) fail(`${alarmCard} names its alarm state "${badge}"`);
    const [badgeColour, normalColour] = await page.evaluate(
        ([sel, quiet]) => [
            getComputedStyle(document.querySelector(sel)).borderLeftColor,
            getComputedStyle(document.querySelector(quiet)).borderLeftColor,
        ],
        [alarmCard, `#channel-${QuietChannel}`],
    );
    if (badgeColour === normalColour)
        fail(`${alarmCard} has the same colour (${badgeColour}) as a normal channel`);
    const quietState = await page.getAttribute(`#channel-${QuietChannel}`, 'data-alarm');
    if (quietState !== 'normal')
        fail(`#channel-${QuietChannel} has data-alarm="${quietState}" with its limits far away`);

    const rows = await page.$$eval('#alarm-list tr', (trs) =>
        trs.map((tr) => Array.from(tr.cells, (td) => td.textContent.trim()).join(' | ')),
    );
    if (rows.length !== 1)
        fail(
            `#alarm-list has ${rows.length} rows for the one active alarm: ${JSON.stringify(rows)}`,
        );
    if (!new RegExp(`\\b${AlarmChannel}\\b`).test(rows[0]) || !/high/i.test(rows[0]))
        fail(
            `the row in #alarm-list does not name channel ${AlarmChannel}'s high alarm: "${rows[0]}"`,
        );
    ok(`alarm shown: ${alarmCard} "${badge}" (${alarmState}), list row "${rows[0]}"`);

    // Acknowledged from the page: the row's button, the state the server then
    // gives, and the token's name in what the logger says.
    const ackButton = '#alarm-list tr button.acknowledge';
    try {
        await page.waitForSelector(ackButton, { timeout: 10000 });
    } catch {
        fail(`no Acknowledge button in the alarm's row while the server allows it`);
    }
    await page.click(ackButton);
    try {
        await page.waitForFunction(
            () => document.querySelector('#alarm-list tr')?.dataset.alarm === 'active_acknowledged',
            null,
            { timeout: 10000 },
        );
    } catch {
        fail(
            `the alarm's row says "${await page.getAttribute('#alarm-list tr', 'data-alarm')}" after Acknowledge; ${(await page.textContent('#action-message')).trim()}`,
        );
    }
    const acked = await apiJson(base, '/api/v1/alarms');
    const ackedState = acked.active.find((a) => a.channel === AlarmChannel)?.state;
    if (ackedState !== 'active_acknowledged')
        fail(`the server says the alarm is ${ackedState} after the page acknowledged it`);
    for (const until = Date.now() + 10000; Date.now() < until; await sleep(100))
        if (loggerEntry.stderr.includes(`acknowledged by ${tokenName}`)) break;
    if (!loggerEntry.stderr.includes(`acknowledged by ${tokenName}`))
        fail(`the logger did not say who acknowledged: ${loggerEntry.stderr.trim()}`);
    ok(`acknowledged from the page, by "${tokenName}"`);

    // A note from the page, then a tick, so that the whole run reaches past it.
    await page.fill('#note-text', noteText);
    await page.click('#note-form button[type=submit]');
    try {
        await page.waitForFunction(
            () => document.getElementById('note-text').value === '',
            null,
            { timeout: 10000 },
        );
    } catch {
        fail(`the note was not taken: ${(await page.textContent('#action-message')).trim()}`);
    }
    const notes = await apiJson(base, '/api/v1/notes');
    const note = notes.notes.find((n) => n.text === noteText);
    if (!note || note.by !== tokenName)
        fail(`the server's notes ${JSON.stringify(notes.notes)} lack "${noteText}" by ${tokenName}`);
    const afterNote = await readTemperatures();
    await page.waitForFunction(
        (old) =>
            old.some(
                (c, i) =>
                    document.getElementById(`channel-${i + 1}`).querySelector('.time')
                        .textContent !== c.time,
            ),
        afterNote,
        { timeout: 5000, polling: 50 },
    );
    ok(`note added from the page at ${note.time}`);

    // The whole run: read only when asked for, then drawn as every channel's
    // minimum and maximum.
    if (runRequests.length)
        fail(`the page read the run before it was asked to: ${runRequests[0].search}`);
    await page.click('#run-show');
    const runChart = '#run-chart';
    try {
        await page.waitForFunction(
            (sel) => {
                const el = document.querySelector(sel);
                return el?.querySelector('canvas') && Number(el.dataset.columns) > 0;
            },
            runChart,
            { timeout: 10000 },
        );
    } catch {
        fail(
            `no run chart drawn after #run-show (${runRequests.length} requests to /api/v1/run; says "${(await page.textContent('#run-message')).trim()}")`,
        );
    }
    if (runRequests.length !== 1 || runRequests[0].searchParams.has('from_ms'))
        fail(
            `showing the run read ${runRequests.map((u) => u.search).join(', ')}, not the whole run once`,
        );
    const columnsAsked = Number(runRequests[0].searchParams.get('columns'));
    const chartWidth = await page.$eval(runChart, (el) => el.clientWidth);
    if (!(columnsAsked > 0 && Math.abs(columnsAsked - chartWidth) <= 1))
        fail(`the run was read in ${columnsAsked} columns for a chart ${chartWidth} pixels wide`);
    // Every channel has samples by now: each is drawn, in colour.
    const drawnChannels = await page.getAttribute(runChart, 'data-channels');
    if (drawnChannels !== '10') fail(`the run chart draws ${drawnChannels} channels, not 10`);
    const colouredPixels = () =>
        page.$eval(`${runChart} canvas`, (canvas) => {
            const { width, height } = canvas;
            const { data } = canvas.getContext('2d').getImageData(0, 0, width, height);
            let coloured = 0;
            for (let i = 0; i < data.length; i += 4) {
                const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
                if (a > 0 && Math.max(r, g, b) - Math.min(r, g, b) > 60) ++coloured;
            }
            return coloured;
        });
    const coloured = await colouredPixels();
    if (coloured < 100) fail(`the run chart has ${coloured} coloured pixels: no series drawn`);
    const readout = (await page.textContent('#run-readout')).trim();
    if (!/each column: \S/.test(readout))
        fail(`the run's readout "${readout}" does not give the column width`);
    ok(
        `whole run drawn: 10 channels in ${columnsAsked} columns, ${coloured} coloured pixels, "${readout}"`,
    );

    // The note: a marker in its colour at its time, and its text under the chart.
    try {
        await page.waitForFunction(
            (sel) => Number(document.querySelector(sel).dataset.notes) === 1,
            runChart,
            { timeout: 10000 },
        );
    } catch {
        fail(`the run chart draws ${await page.getAttribute(runChart, 'data-notes')} notes, not 1`);
    }
    const marker = await page.$eval(
        runChart,
        (el, colour) => {
            const canvas = el.querySelector('canvas');
            const x = Number(el.dataset.noteXs);
            const { height } = canvas;
            const { data } = canvas.getContext('2d').getImageData(x - 1, 0, 3, height);
            let hits = 0;
            for (let i = 0; i < data.length; i += 4)
                if (colour.every((c, k) => Math.abs(data[i + k] - c) < 24)) ++hits;
            return { x, hits, width: canvas.width };
        },
        NoteColour,
    );
    if (!(marker.hits > 20))
        fail(`no note marker at x=${marker.x} of ${marker.width}: ${marker.hits} pixels in its colour`);
    const listed = (await page.textContent('#run-notes')).trim();
    if (!listed.includes(noteText) || !listed.includes(tokenName))
        fail(`the notes under the chart say "${listed}", not "${noteText}" by ${tokenName}`);
    ok(`note marked at x=${marker.x} (${marker.hits} pixels), listed "${listed}"`);

    // A channel left out of the chooser leaves the chart.
    await page.uncheck(`#run-channel-${QuietChannel}`);
    const fewer = await page.getAttribute(runChart, 'data-channels');
    if (fewer !== '9')
        fail(`with channel ${QuietChannel} unticked the chart draws ${fewer} channels`);
    await page.check(`#run-channel-${QuietChannel}`);

    // Dragging across the middle third reads that range again, at full resolution.
    const shownBefore = await page.$eval(runChart, (el) => [
        Number(el.dataset.fromMs),
        Number(el.dataset.toMs),
    ]);
    const over = await page.$(`${runChart} .u-over`);
    const box = await over?.boundingBox();
    if (!box) fail('the run chart has no area to drag over');
    const runAnswer = (response, wanted) => {
        const url = new URL(response.url());
        return url.pathname === '/api/v1/run' && wanted(url.searchParams);
    };
    const zoomed = page.waitForResponse((r) => runAnswer(r, (q) => q.has('from_ms')), {
        timeout: 20000,
    });
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 3, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, y, { steps: 5 });
    await page.mouse.move(box.x + (box.width * 2) / 3, y, { steps: 5 });
    await page.mouse.up();
    let zoomAnswer;
    try {
        zoomAnswer = await zoomed;
    } catch (error) {
        fail(
            `a drag over the run chart read nothing again (${runRequests.map((u) => u.search).join(', ')}): ${error.message}; ${problems.join('; ')}`,
        );
    }
    const zoomUrl = new URL(zoomAnswer.url());
    const fromMs = Number(zoomUrl.searchParams.get('from_ms'));
    const toMs = Number(zoomUrl.searchParams.get('to_ms'));
    const [beforeFrom, beforeTo] = shownBefore;
    const third = (beforeTo - beforeFrom) / 3;
    // Within a few pixels of the thirds dragged between, or the 1 s the chart
    // shows at the least.
    const slack = Math.max((beforeTo - beforeFrom) / 100, 600);
    if (
        !(fromMs < toMs) ||
        Math.abs(fromMs - (beforeFrom + third)) > slack ||
        Math.abs(toMs - (beforeTo - third)) > slack
    )
        fail(
            `dragging over the middle third of ${beforeFrom}..${beforeTo} read from_ms=${fromMs} to_ms=${toMs}`,
        );
    try {
        await page.waitForFunction(
            ([sel, from]) => Number(document.querySelector(sel).dataset.fromMs) === from,
            [runChart, fromMs],
            { timeout: 5000 },
        );
    } catch {
        fail(
            `the chart did not move to the range dragged over (shows from ${await page.getAttribute(runChart, 'data-from-ms')})`,
        );
    }
    ok(
        `dragging zoomed from ${beforeTo - beforeFrom} ms to ${toMs - fromMs} ms (${zoomUrl.search})`,
    );

    // The wheel zooms out about the pointer, read again once it rests; "All"
    // reads the whole run again.
    const wheeled = page.waitForResponse(
        (r) => runAnswer(r, (q) => Number(q.get('to_ms')) - Number(q.get('from_ms')) > toMs - fromMs),
        { timeout: 20000 },
    );
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    try {
        await wheeled;
    } catch {
        fail(`the wheel read no wider range (${runRequests.map((u) => u.search).join(', ')})`);
    }
    const asked = runRequests.length;
    await page.click('#run-all');
    try {
        await page.waitForFunction(
            ([sel, from]) => Number(document.querySelector(sel).dataset.fromMs) < from,
            [runChart, fromMs],
            { timeout: 5000 },
        );
    } catch {
        fail(
            `"All" did not show the whole run again (${runRequests.map((u) => u.search).join(', ')})`,
        );
    }
    const all = runRequests.slice(asked);
    if (all.length !== 1 || all[0].searchParams.has('from_ms'))
        fail(`"All" read ${all.map((u) => u.search).join(', ')}, not the whole run once`);
    ok(`the wheel zoomed out and "All" read the whole run (${runRequests.length} reads in all)`);

    if (screenshot) {
        if (screenshotAfterS > 0) {
            await sleep(Math.max(0, recordedSince + screenshotAfterS * 1000 - Date.now()));
            await page.click('#run-all');
            await page.waitForFunction(
                (sel) => Number(document.querySelector(sel).dataset.toMs) > Date.now() - 5000,
                runChart,
                { timeout: 10000 },
            );
        }
        await page.$eval('#run-panel', (el) => el.scrollIntoView({ block: 'end' }));
        fs.mkdirSync(path.dirname(path.resolve(screenshot)), { recursive: true });
        await page.screenshot({ path: screenshot });
        ok(`screenshot saved to ${screenshot}`);
    }

    if (await page.isVisible('#token-dialog')) fail('the page asked for the token again');
    watching = false;
    if (problems.length) fail(`the page had problems:\n  ${problems.join('\n  ')}`);
    ok('no console errors and no failed requests');

    for (const entry of children) if (entry.exited !== null) fail(describeExit(entry));
}

let status = 0;
const interrupted = (signal) => {
    console.error(`FAIL: stopped by ${signal}`);
    stopChildren().finally(() => process.exit(1));
};
process.once('SIGINT', interrupted);
process.once('SIGTERM', interrupted);

try {
    await run();
    console.log('PASS: the live page');
} catch (error) {
    status = 1;
    console.error(`FAIL: ${error instanceof Failure ? error.message : error.stack || error}`);
} finally {
    await browser?.close().catch(() => {});
    await stopChildren();
    if (tmpDir) fs.rmSync(tmpDir, { recursive: true, force: true });
}
process.exit(status);
