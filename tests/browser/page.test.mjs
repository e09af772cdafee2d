#!/usr/bin/env node
// The live page in a real browser: kelvara-sim feeds kelvara-logger, whose HTTP
// server the page is read from in Debian's Chromium.
//
//   KELVARA_LOGGER=build/src/app/kelvara-logger KELVARA_SIM=build/tools/kelvara-sim \
//     node tests/browser/page.test.mjs
//   node tests/browser/page.test.mjs LOGGER SIM
//
// KELVARA_SCREENSHOT=FILE saves the page as seen at the end; KELVARA_CHROMIUM
// names another browser than /usr/bin/chromium. Exits 0 when every check holds.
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
const token = crypto.randomBytes(16).toString('hex');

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
    const tokenFile = path.join(tmpDir, 'token');
    fs.writeFileSync(tokenFile, `${token}\n`, { mode: 0o600 });

    // The logger samples the one channel the thermometer shows at each tick. At
    // 11 frames a second, one frame past a whole round of ten, each tick finds
    // the next channel: all ten have a sample within about ten ticks.
    const simEntry = start(sim, ['--unit', 'C', '--seed', '7', '--rate', '11']);
    const pty = await firstLine(simEntry, 10000);
    if (!pty.startsWith('/')) fail(`kelvara-sim printed "${pty}" instead of a port path`);

    const port = await freePort();
    const base = `http://127.0.0.1:${port}`;
    const loggerEntry = start(logger, [
        '--port',
        pty,
        '--no-record',
        '--interval',
        '1',
        '--alarms',
        alarmsFile,
        '--http',
        `127.0.0.1:${port}`,
        '--http-token-file',
        tokenFile,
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
    page.on('response', (response) => {
        if (!watching || response.status() < 400) return;
        if (expectedRefusal(response.status(), response.url())) ++refusedBeforeToken;
        else problems.push(`request answered ${response.status()}: ${response.url()}`);
    });

    const response = await page.goto(`${base}/`, { waitUntil: 'load' });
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

    if (screenshot) {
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
