// For bench/organiser_page_bench.py: opens the organiser's page at URL in
// Debian's chromium RUNS times, each in a fresh page, and prints the
// milliseconds from the start of the navigation to the totals being shown.
//   node page_totals.js URL TEAMS RUNS
'use strict';

const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'tests', 'node_modules',
                                       'playwright-core'));

async function main() {
    const [url, teams, runs] = process.argv.slice(2);
    const browser = await chromium.launch({
        executablePath: process.env.TOVAQUILL_CHROMIUM || '/usr/bin/chromium',
        args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
    try {
        for (let run = 0; run < Number(runs); ++run) {
            const context = await browser.newContext();
            const page = await context.newPage();
            const began = Date.now();
            await page.goto(url);
            await page.waitForFunction(
                (expected) => document.getElementById('total-teams').textContent === expected,
                teams, { timeout: 120000 });
            console.log(Date.now() - began);
            await context.close();
        }
    } finally {
        await browser.close();
    }
}

main().catch((error) => {
    console.error(error.message);
    process.exit(1);
});
