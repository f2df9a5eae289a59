// Drives Debian's chromium (headless, through playwright-core: no browser is
// downloaded) on the organiser's page and checks what it shows against a
// description written by the Python test that started the server:
//
//   node page_check.js WANTED.json
//
// WANTED: url (the organiser's view); first (the address serve printed,
// with the token off this machine); totals;
// inPlay (names per relationship); hall (names in order); damaged (texts);
// kiosks (null, or [{name, id (shown beside the name, or null), silent,
// merged (its text, or null)}]); conflicts (null when the part is hidden, or
// {count, lines: [{name, kiosk, text}]}); moves (null when the part is
// hidden, or the latest moves' texts, "NAME what at KIOSK", without how long
// ago); stories ([{name (typed), shown (the name shown), facts ([term, text]
// pairs), notes (texts), moves (null, or texts without their times),
// conflicts (null, or [kiosk, text] pairs)}]); missing (a typed name no team
// carries, and the error shown); projector: {inPlay (names that must appear
// nowhere in what it loads), hall (names it shows), moves (texts without how
// long ago)}; csv (the expected download); shots (a directory for
// screenshots, or null); or, instead of all that, live: {relationship,
// kiosk}, which prints "ready" once the page shows its first teams, then
// waits for a team to appear in that relationship's part without a reload,
// beside the kiosk, and prints "shown NAME"; or outage: true (with url,
// first and totals), which prints "fresh" once the page shows fresh teams,
// waits for the line "down" on its input (the database stopped), prints
// "marked" once the page shows them marked as of their read, and waits for
// "up" (the database back) to see them fresh again.
//
// Every view (the organiser's, with a story shown, and the projector's, each
// also at a phone's 375 px) must pass axe-core with no violation, be usable
// by keyboard alone, and never scroll sideways at 375 px. Exits 0 when
// everything holds, else prints why and exits 1.
'use strict';

const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'node_modules', 'playwright-core'));

const AXE = fs.readFileSync(path.join(__dirname, '..', 'node_modules', 'axe-core', 'axe.min.js'),
                            'utf8');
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
        // A code name no team carries is answered 404, which the browser reports.
        const story = new URL(message.location().url || 'about:blank').pathname === '/story.json';
        if (message.type() === 'error' && !story) {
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

// axe-core's rules over the page as it stands. Its script goes in through
// the browser's own evaluation, which the page's Content-Security-Policy
// (no inline script) leaves alone.
async function checkAxe(page, what) {
    await page.evaluate(AXE);
    const violations = await page.evaluate(async () => {
        const results = await window.axe.run(document, { resultTypes: ['violations'] });
        return results.violations.map((violation) => violation.id + ' (' +
            violation.nodes.map((node) => node.target.join(' ')).join(', ') + ')');
    });
    same(violations, [], 'axe-core on ' + what);
}

// Every control can be reached with Tab alone, in turn, and shows that it
// has the focus.
async function checkKeyboard(page, what) {
    const controls = await page.evaluate(() => Array.from(document.querySelectorAll(
        'a[href], button, input, select, textarea, [tabindex]'))
        .filter((element) => element.getClientRects().length > 0 && !element.disabled &&
                element.tabIndex >= 0)
        .map((element) => element.id || element.textContent.trim()));
    check(controls.length > 0, what + ' has no control');
    const reached = [];
    for (let press = 0; press < controls.length + 2; ++press) {
        await page.keyboard.press('Tab');
        const focused = await page.evaluate(() => {
            const element = document.activeElement;
            if (element === null || element === document.body) {
                return null;
            }
            const style = getComputedStyle(element);
            return {
                name: element.id || element.textContent.trim(),
                marked: (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) ||
                    style.boxShadow !== 'none',
            };
        });
        if (focused !== null) {
            check(focused.marked, what + ': ' + focused.name + ' shows no focus');
            reached.push(focused.name);
        }
    }
    controls.forEach((control) => check(reached.includes(control),
                                        what + ': Tab never reaches ' + control));
}

async function checkNoSidewaysScroll(page, what) {
    const wide = await page.evaluate(() => {
        const width = document.documentElement.clientWidth;
        const past = Array.from(document.querySelectorAll('body *'))
            .filter((element) => element.getClientRects().length > 0 &&
                    element.getBoundingClientRect().right > width + 0.5)
            .map((element) => element.tagName.toLowerCase() + '.' + element.className);
        return { scrolls: document.documentElement.scrollWidth > width, past };
    });
    same(wide, { scrolls: false, past: [] }, what + ' at 375 px');
}

function withoutAgo(text) {
    return text.replace(/, \d+ (s|min|h) ago$/, '');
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
        const bars = {};
        document.querySelectorAll('section.relationship li').forEach((row) => {
            const bar = row.querySelector('progress');
            if (bar !== null) {
                bars[row.querySelector('.name').textContent] = [
                    bar.value, bar.max, row.querySelector('.progress-text').textContent,
                    bar.classList.contains('partner')];
            }
        });
        return {
            inPlay,
            bars,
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
            moves: document.getElementById('moves').hidden ? null :
                Array.from(document.querySelectorAll('#move-list .move'),
                           (row) => row.textContent),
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
    // The address serve printed: off this machine its token becomes a
    // cookie, and the view's own address follows.
    await page.goto(wanted.first);
    same(page.url(), wanted.url, 'where the printed address leads');
    await waitForTotals(page, wanted.totals);
    const seen = await shown(page);
    same(seen.inPlay, wanted.inPlay, 'teams in play');
    // [tasks done, tasks, text, a single player's own look]: no bar of a team
    // in play is full.
    same(seen.bars, wanted.bars, 'the teams\' bars');
    same(seen.hall, wanted.hall, 'hall of fame');
    same(seen.damaged, wanted.damaged, 'damaged lines');
    // Each damaged line is a row of a label and one text, never markup of its own.
    same(seen.damagedElements, wanted.damaged.length * 3, 'elements in the damaged lines');
    same(seen.scripts, 2, 'script elements');
    same(seen.moves === null ? null : seen.moves.map(withoutAgo), wanted.moves, 'latest moves');
    same(seen.strays, 0, 'elements made from team texts');
    same(seen.kiosks, wanted.kiosks, 'kiosks');
    same(seen.conflicts, wanted.conflicts === null ? null : {
        heading: 'Conflicts (' + wanted.conflicts.count + ')',
        lines: wanted.conflicts.lines,
    }, 'conflicts');
    await checkAxe(page, 'the organiser\'s view');
    await checkKeyboard(page, 'the organiser\'s view');
    await checkStories(page, wanted);
    await checkAxe(page, 'a team\'s story');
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

// Typed at the desk with the keyboard alone: Tab to the code name, type it,
// Enter. The story must tell what the test wrote.
async function askStory(page, name) {
    await page.evaluate(() => {
        document.activeElement.blur();
        delete document.getElementById('story-result').dataset.shown;
    });
    for (let press = 0; press < 20; ++press) {
        await page.keyboard.press('Tab');
        if (await page.evaluate(() => document.activeElement.id === 'story-name')) {
            break;
        }
    }
    check(await page.evaluate(() => document.activeElement.id === 'story-name'),
          'Tab never reaches the code name');
    await page.keyboard.press('Control+A');
    await page.keyboard.type(name);
    await page.keyboard.press('Enter');
    await page.waitForFunction(
        () => document.getElementById('story-result').dataset.shown !== undefined,
        null, { timeout: WAIT_MS });
}

async function checkStories(page, wanted) {
    for (const story of wanted.stories) {
        await askStory(page, story.name);
        const seen = await page.evaluate(() => {
            const result = document.getElementById('story-result');
            const texts = (selector) => Array.from(result.querySelectorAll(selector),
                                                   (element) => element.textContent);
            const list = (selector, map) => result.querySelector(selector) === null ? null :
                Array.from(result.querySelectorAll(selector + ' li'), map);
            return {
                shown: result.dataset.shown,
                facts: Array.from(result.querySelectorAll('dt'),
                                  (term) => [term.textContent, term.nextElementSibling.textContent]),
                notes: texts(':scope > p.note'),
                moves: list('.story-moves', (row) => row.textContent),
                conflicts: list('.story-conflicts', (row) => [
                    row.querySelector('.conflict-kiosk').textContent,
                    row.querySelector('.conflict-text').textContent]),
            };
        });
        same(seen, {
            shown: story.shown, facts: story.facts, notes: story.notes, moves: story.moves,
            conflicts: story.conflicts,
        }, 'the story of ' + story.name);
    }
    await askStory(page, wanted.missing.name);
    same(await page.evaluate(() => document.querySelector('#story-result .story-error').textContent),
         wanted.missing.error, 'a name no team carries');
    // The last story asked for stays shown for the checks that follow.
    await askStory(page, wanted.stories[0].name);
}

async function checkProjector(browser, wanted, troubles) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    const page = await context.newPage();
    watch(page, troubles);
    // Everything the projector loads, to search for names.
    const loaded = [];
    page.on('response', (response) => loaded.push(
        response.text().then((text) => ({ url: response.url(), text }), () => null)));
    // Its first address leads to its own.
    await page.goto(wanted.url + '?projector');
    same(new URL(page.url()).pathname, '/projector', 'where /?projector leads');
    await waitForTotals(page, wanted.totals);
    await page.waitForSelector('.part.shown', { timeout: WAIT_MS });
    // A second answer too, polled.
    const polls = await page.evaluate(() => document.body.dataset.updated);
    await page.waitForFunction((first) => document.body.dataset.updated !== first, polls,
                               { timeout: WAIT_MS });
    const bodies = (await Promise.all(loaded)).filter((body) => body !== null);
    const kinds = bodies.map((body) => new URL(body.url).pathname).sort();
    ['/projector', '/common.js', '/projector.js', '/page.css', '/projector.json'].forEach(
        (file) => check(kinds.includes(file), 'the projector did not load ' + file));
    for (const name of wanted.projector.inPlay) {
        const word = new RegExp('(^|[^a-z0-9])' + name + '($|[^a-z0-9])');
        bodies.forEach((body) => check(!word.test(body.text),
                                       'the projector loads ' + name + ' in ' + body.url));
    }
    const seen = await page.evaluate(() => ({
        hall: Array.from(document.querySelectorAll('#hall-list .name'), (e) => e.textContent),
        moves: document.getElementById('moves').hidden ? null :
            Array.from(document.querySelectorAll('#move-list .move'), (e) => e.textContent),
        bars: Array.from(document.querySelectorAll('section.relationship'), (part) => [
            part.dataset.relationship,
            Array.from(part.querySelectorAll('.bar-count'), (e) => e.textContent)]),
    }));
    same(seen.hall, wanted.projector.hall, 'the projector\'s hall of fame');
    same(seen.moves === null ? null : seen.moves.map(withoutAgo), wanted.projector.moves,
         'the projector\'s latest moves');
    same(seen.bars, wanted.projector.bars, 'the projector\'s bars');
    await checkAxe(page, 'the projector\'s view');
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
    // It moves on to another part by itself, unless held from the keyboard.
    await page.waitForFunction((first) => {
        const now = document.querySelector('.part.shown');
        return now !== null && now.id !== first;
    }, layout.shown[0], { timeout: WAIT_MS });
    await checkKeyboard(page, 'the projector\'s view');
    await page.focus('#rotation');
    await page.keyboard.press('Enter');
    same(await page.evaluate(() => document.getElementById('rotation').getAttribute('aria-pressed')),
         'true', 'the rotation held');
    const held = await page.evaluate(() => document.querySelector('.part.shown').id);
    await page.waitForTimeout(9000);
    same(await page.evaluate(() => document.querySelector('.part.shown').id), held,
         'the part shown while held');
    await context.close();
}

// A phone held upright: every part readable without scrolling sideways,
// however long a kiosk's name or a conflict's line, and axe-core content
// there too: the organiser's view, with a story shown, and the projector's.
async function checkNarrow(browser, wanted, troubles) {
    const context = await browser.newContext({ viewport: { width: 375, height: 812 } });
    const page = await context.newPage();
    watch(page, troubles);
    await page.goto(wanted.first);
    await waitForTotals(page, wanted.totals);
    await checkNoSidewaysScroll(page, 'the organiser\'s view');
    await checkAxe(page, 'the organiser\'s view at 375 px');
    for (const story of wanted.stories) {
        await askStory(page, story.name);
        await checkNoSidewaysScroll(page, 'the story of ' + story.name);
    }
    await checkAxe(page, 'a team\'s story at 375 px');
    if (wanted.shots) {
        await page.screenshot({ path: path.join(wanted.shots, 'phone.png'), fullPage: true });
    }
    await page.goto(wanted.url + 'projector');
    await waitForTotals(page, wanted.totals);
    await page.waitForSelector('.part.shown', { timeout: WAIT_MS });
    const parts = await page.evaluate(() => document.querySelectorAll('.part:not([hidden])').length);
    // Each part in turn, as the rotation shows them.
    for (let part = 0; part < parts; ++part) {
        await page.evaluate((index) => {
            const shown = Array.from(document.querySelectorAll('.part:not([hidden])'));
            shown.forEach((element, i) => element.classList.toggle('shown', i === index));
        }, part);
        await checkNoSidewaysScroll(page, 'part ' + part + ' of the projector\'s view');
    }
    await checkAxe(page, 'the projector\'s view at 375 px');
    await context.close();
}

// Lines from the Python test, which stops and starts the database.
function lines() {
    const waiting = [];
    let buffered = '';
    process.stdin.setEncoding('utf8');
    process.stdin.on('data', (chunk) => {
        buffered += chunk;
        let end;
        while ((end = buffered.indexOf('\n')) >= 0) {
            const line = buffered.slice(0, end);
            buffered = buffered.slice(end + 1);
            (waiting.shift() || (() => {}))(line);
        }
    });
    return () => new Promise((resolve) => waiting.push(resolve));
}

// What an outage leaves on the page: the teams, the kiosks and the time of
// the read they come from.
async function onShow(page) {
    return page.evaluate(() => ({
        totals: ['total-teams', 'total-in-play', 'total-finished'].map(
            (id) => document.getElementById(id).textContent),
        teams: Array.from(document.querySelectorAll('section.relationship .name'),
                          (e) => e.textContent),
        kiosks: Array.from(document.querySelectorAll('#kiosk-list .kiosk'), (e) => e.textContent),
        status: document.getElementById('status').textContent,
        trouble: document.getElementById('status').classList.contains('trouble'),
    }));
}

// When the teams the page shows were read, as the page must tell it:
// HH:MM:SS in the browser's own time zone; and when the server's latest
// answer was read.
async function readTime(page) {
    return page.evaluate(async () => {
        const readAt = Number(document.body.dataset.readAt);
        const data = await (await fetch('/teams.json', { cache: 'no-store' })).json();
        return { readAt, server: data.readAt, local: new Date(readAt).toTimeString().slice(0, 8),
                 utc: new Date(readAt).toISOString().slice(11, 19) };
    });
}

// The page through an outage of its database, in a time zone far from UTC:
// the last teams read stay on show, marked "as of HH:MM:SS -- the database
// cannot be read right now" (the time of that read, in local time), the
// page goes on asking, a page opened meanwhile shows the same, and both are
// fresh again once the database is back.
async function checkOutage(browser, wanted, troubles) {
    const next = lines();
    const context = await browser.newContext({ timezoneId: 'Asia/Kathmandu' });
    const page = await context.newPage();
    watch(page, troubles);
    let asked = 0;
    page.on('request', (request) => {
        if (new URL(request.url()).pathname === '/teams.json') {
            ++asked;
        }
    });
    await page.goto(wanted.first);
    await waitForTotals(page, wanted.totals);
    await page.waitForFunction(() => document.body.dataset.updated !== undefined &&
                               document.body.dataset.stale === undefined, null,
                               { timeout: WAIT_MS });
    const before = await onShow(page);
    const fresh = await readTime(page);
    same(before.status, 'Teams from the database, updated ' + fresh.local, 'the fresh page');
    process.stdout.write('fresh\n');
    same(await next(), 'down', 'the test\'s word');
    // Marked once the server has tried a read that failed.
    await page.waitForFunction(() => document.body.dataset.stale === 'true', null,
                               { timeout: WAIT_MS });
    const read = await readTime(page);
    check(read.local !== read.utc, 'the time zone is UTC\'s');
    check(read.readAt >= fresh.readAt, 'the teams shown are older than those shown before');
    same(read.server, read.readAt, 'the read the teams shown come from');
    const marked = 'as of ' + read.local + ' \u2014 the database cannot be read right now';
    const during = await onShow(page);
    same(during, Object.assign({}, before, { status: marked, trouble: true }),
         'the page in the outage');
    // It goes on asking, and a page opened now shows the same.
    const polls = asked;
    while (asked <= polls + 1) {
        await page.waitForEvent('requestfinished', { timeout: WAIT_MS });
    }
    same(await onShow(page), during, 'the page asking on in the outage');
    const opened = await context.newPage();
    watch(opened, troubles);
    await opened.goto(wanted.url);
    await waitForTotals(opened, wanted.totals);
    await opened.waitForFunction(() => document.body.dataset.stale === 'true', null,
                                 { timeout: WAIT_MS });
    same(await onShow(opened), during, 'a page opened in the outage');
    process.stdout.write('marked\n');
    same(await next(), 'up', 'the test\'s word');
    for (const each of [page, opened]) {
        await each.waitForFunction(() => document.body.dataset.stale === undefined &&
                                   !document.getElementById('status').classList.contains('trouble'),
                                   null, { timeout: WAIT_MS });
        const after = await readTime(each);
        check(after.readAt > read.readAt, 'no read since the outage');
        same((await onShow(each)).status, 'Teams from the database, updated ' + after.local,
             'the page once the database is back');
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
        } else if (wanted.outage) {
            await checkOutage(browser, wanted, troubles);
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
