// Drives Debian's chromium (headless, through playwright-core: no browser is
// downloaded) on the organiser's page and checks what it shows against a
// description written by the Python test that started the server:
//
//   node page_check.js WANTED.json
//
// WANTED: url; totals; inPlay (names per relationship); hall (names in order);
// damaged (texts); kiosks (null, or [{name, id (shown beside the name, or
// null), silent, merged (its text, or null)}]); conflicts (null when the part
// is hidden, or {count, lines: [{name, kiosk, text}]}); csv (the expected
// download); shots (a directory for screenshots, or null); or, instead of
// all that, live: {relationship, kiosk}, which prints "ready" once the page
// shows its first teams, then waits for a team to appear in that
// relationship's part without a reload, beside the kiosk, and prints
// "shown NAME". Exits 0 when everything holds, else
// prints why and exits 1.
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'node_modules', 'playwright-core'));

const CHROMIUM = process.env.TOVAQUILL_CHROMIUM || '/usr/bin/chromium';
// Waits for what the page must come to show; generous, since a loaded
// two-core machine runs the browser slowly. Never a speed check.
const WAIT_MS = 60000;

function check(condition, message) {
    if (!condition) {
        throw new Error(message);
    }
}

function same(actual, expected, what) {
    check(JSON.stringify(actual) === JSON.stringify(expected),
          what + ': expected ' + JSON.stringify(expected) + ', got ' + JSON.stringify(actual));
}

// Console errors, uncaught exceptions and dialogs (a script that ran would
// open one) are collected on every page and must stay empty.
function watch(page, troubles) {
    page.on('console', (message) => {
        if (message.type() === 'error') {
            troubles.push('console error: ' + message.text());
        }
    });
    page.on('pageerror', (error) => troubles.push('page error: ' + error.message));
    page.on('dialog', (dialog) => {
        troubles.push('dialog: ' + dialog.message());
        dialog.dismiss().catch(() => {});
    });
}

async function waitForTotals(page, totals) {
    await page.waitForFunction((expected) => {
        const text = (id) => document.getElementById(id).textContent;
        return text('total-teams') === String(expected.teams) &&
            text('total-in-play') === String(expected.inPlay) &&
            text('total-finished') === String(expected.finished);
    }, totals, { timeout: WAIT_MS });
}

async function shown(page) {
    return page.evaluate(() => {
        const names = (list) => Array.from(list.querySelectorAll('.name'), (e) => e.textContent);
        const inPlay = {};
        document.querySelectorAll('section.relationship').forEach((part) => {
            inPlay[part.dataset.relationship] = names(part.querySelector('ol'));
        });
        const text = (element) => element === null ? null : element.textContent;
        const kioskPart = document.getElementById('kiosks');
        const conflictPart = document.getElementById('conflicts');
        return {
            inPlay,
            hall: names(document.getElementById('hall-list')),
            damaged: Array.from(document.querySelectorAll('#damaged-list .damaged-line'),
                                (e) => e.textContent),
            damagedElements: document.querySelectorAll('#damaged-list *').length,
            kiosks: kioskPart.hidden ? null :
                Array.from(document.querySelectorAll('#kiosk-list .kiosk'), (row) => ({
                    name: row.querySelector('.kiosk-name').textContent,
                    id: text(row.querySelector('.kiosk-id')),
                    silent: row.classList.contains('silent') &&
                        row.querySelector('.silent-mark') !== null,
                    merged: text(row.querySelector('.merged')),
                })),
            conflicts: conflictPart.hidden ? null : {
                heading: conflictPart.querySelector('h2').textContent,
                lines: Array.from(document.querySelectorAll('#conflict-list .conflict'), (row) => ({
                    name: row.querySelector('.name').textContent,
                    kiosk: row.querySelector('.conflict-kiosk').textContent,
                    text: row.querySelector('.conflict-text').textContent,
                })),
            },
            scripts: document.querySelectorAll('script').length,
            strays: document.querySelectorAll('img, b, iframe, object, embed').length,
        };
    });
}

async function checkPage(browser, wanted, troubles) {
    const context = await browser.newContext({ acceptDownloads: true,
                                               viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    watch(page, troubles);
    await page.goto(wanted.url);
    await waitForTotals(page, wanted.totals);
    const seen = await shown(page);
    same(seen.inPlay, wanted.inPlay, 'teams in play');
    same(seen.hall, wanted.hall, 'hall of fame');
    same(seen.damaged, wanted.damaged, 'damaged lines');
    // Each damaged line is a row of a label and one text, never markup of its own.
    same(seen.damagedElements, wanted.damaged.length * 3, 'elements in the damaged lines');
    same(seen.scripts, 1, 'script elements');
    same(seen.strays, 0, 'elements made from team texts');
    same(seen.kiosks, wanted.kiosks, 'kiosks');
    same(seen.conflicts, wanted.conflicts === null ? null : {
        heading: 'Conflicts (' + wanted.conflicts.count + ')',
        lines: wanted.conflicts.lines,
    }, 'conflicts');
    if (wanted.shots) {
        await page.screenshot({ path: path.join(wanted.shots, 'page.png'), fullPage: true });
    }

    // The CSV link downloads what --csv prints.
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: WAIT_MS }),
                                          page.click('#csv-link')]);
    same(download.suggestedFilename(), 'teams.csv', 'the CSV file name');
    const csv = fs.readFileSync(await download.path(), 'utf8');
    same(csv, wanted.csv, 'the downloaded CSV');
    await context.close();
}

async function checkProjector(browser, wanted, troubles) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    const page = await context.newPage();
    watch(page, troubles);
    await page.goto(wanted.url + '?projector');
    await waitForTotals(page, wanted.totals);
    await page.waitForSelector('.part.shown', { timeout: WAIT_MS });
    const layout = await page.evaluate(() => ({
        projector: document.body.classList.contains('projector'),
        shown: Array.from(document.querySelectorAll('.part'))
            .filter((part) => getComputedStyle(part).display !== 'none').map((part) => part.id),
        scrolls: document.documentElement.scrollHeight > window.innerHeight ||
            document.documentElement.scrollWidth > window.innerWidth,
        fontSize: parseFloat(getComputedStyle(document.querySelector('.part.shown')).fontSize),
    }));
    check(layout.projector, 'projector mode is not on');
    same(layout.shown.length, 1, 'parts shown at once in projector mode');
    check(!layout.scrolls, 'the projector page scrolls');
    check(layout.fontSize >= 24, 'projector type is small: ' + layout.fontSize + 'px');
    if (wanted.shots) {
        await page.screenshot({ path: path.join(wanted.shots, 'projector.png') });
    }
    // It moves on to another part by itself.
    await page.waitForFunction((first) => {
        const now = document.querySelector('.part.shown');
        return now !== null && now.id !== first;
    }, layout.shown[0], { timeout: WAIT_MS });
    await context.close();
}

// A phone held upright: every part readable without scrolling sideways,
// however long a kiosk's name or a conflict's line.
async function checkNarrow(browser, wanted, troubles) {
    const context = await browser.newContext({ viewport: { width: 375, height: 812 } });
    const page = await context.newPage();
    watch(page, troubles);
    await page.goto(wanted.url);
    await waitForTotals(page, wanted.totals);
    const wide = await page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const past = Array.from(document.querySelectorAll('body *'))
            .filter((element) => element.getClientRects().length > 0 &&
                    element.getBoundingClientRect().right > width + 0.5)
            .map((element) => element.tagName.toLowerCase() + '.' + element.className);
        return { scrolls: document.documentElement.scrollWidth > width, past };
    });
    same(wide, { scrolls: false, past: [] }, 'the page at 375 px');
    if (wanted.shots) {
        await page.screenshot({ path: path.join(wanted.shots, 'phone.png'), fullPage: true });
    }
    await context.close();
}

async function checkLive(browser, wanted, troubles) {
    const page = await browser.newPage();
    watch(page, troubles);
    let loads = 0;
    page.on('load', () => ++loads);
    await page.goto(wanted.url);
    await page.waitForFunction(() => document.body.dataset.updated !== undefined,
                               null, { timeout: WAIT_MS });
    await page.evaluate(() => { window.sameDocument = true; });
    process.stdout.write('ready\n');
    // Which name the kiosk hands out is the store's business: the test
    // compares the one shown with the database's.
    const shownName = await (await page.waitForFunction((relationship) => {
        const part = document.querySelector(
            'section.relationship[data-relationship="' + relationship + '"]');
        const name = part === null ? null : part.querySelector('.name');
        return name === null ? null : name.textContent;
    }, wanted.live.relationship, { timeout: 120000 })).jsonValue();
    // And the kiosk that welcomed it, as heard of lately.
    await page.waitForFunction((name) => Array.from(document.querySelectorAll('#kiosk-list .kiosk'))
        .some((row) => row.querySelector('.kiosk-name').textContent === name &&
              !row.classList.contains('silent')), wanted.live.kiosk, { timeout: WAIT_MS });
    check(await page.evaluate(() => window.sameDocument === true), 'the page was reloaded');
    same(loads, 1, 'page loads');
    process.stdout.write('shown ' + shownName + '\n');
}

async function main() {
    const wanted = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
    const browser = await chromium.launch({
        executablePath: CHROMIUM,
        args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
    const troubles = [];
    try {
        if (wanted.live) {
            await checkLive(browser, wanted, troubles);
        } else {
            await checkPage(browser, wanted, troubles);
            await checkProjector(browser, wanted, troubles);
            await checkNarrow(browser, wanted, troubles);
        }
        same(troubles, [], 'console errors, page errors and dialogs');
    } finally {
        await browser.close();
    }
}

main().then(() => {
    console.log('PASS');
}, (error) => {
    console.log('FAIL: ' + error.message);
    process.exit(1);
});
