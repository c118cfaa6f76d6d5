#!/usr/bin/env node
// The records table with Handlebars, timed for kiv_records.
//
// Usage: records_handlebars.js DATA OUTPUT
//        yes | head -n 15 | records_handlebars.js DATA OUTPUT    (on its own, 15 runs)
//
// Reads the JSON text of DATA before any timer, compiles the template (Handlebars escapes
// every {{value}}), renders it once and writes that table to OUTPUT, then prints "version
// Handlebars V, Node.js V". Each line on standard input is a run: JSON.parse of the text and a
// render, then a render alone of data parsed once, each done twice and the second timed with
// process.hrtime.bigint (wall time), so that it runs in the caches its first left. It answers
// "turn MS MS" with the two times. At the end of the input it prints the medians in ms:
//     load+render MS
//     render MS
// Exits with status 3 when Handlebars is not installed (npm ci in bench/).
'use strict';

const fs = require('fs');
const readline = require('readline');

let Handlebars;
try {
    Handlebars = require('handlebars');
} catch (error) {
    console.error('records_handlebars.js: Handlebars is not installed (npm ci in bench/)');
    process.exit(3);
}

// Handlebars computes nothing itself: helpers give the where (a row for each record whose qty
// is above 0), the amount and the total, which goes over the records once more.
Handlebars.registerHelper('positive', (qty) => qty > 0);
Handlebars.registerHelper('amount', (qty, price) => (qty * price).toFixed(2));
Handlebars.registerHelper('total', (records) => {
    let total = 0;
    for (const row of records) {
        if (row.qty > 0)
            total += row.qty * row.price;
    }
    return total.toFixed(2);
});

// The table of bench/records.h.
const TEMPLATE =
    '<table>\n' +
    '<tr><th>Name</th><th>Qty</th><th>Price</th><th>Amount</th><th>Tags</th></tr>\n' +
    '{{#each records}}{{#if (positive qty)}}' +
    '<tr><td>{{name}}</td><td>{{qty}}</td><td>{{price}}</td><td>{{amount qty price}}</td>' +
    '<td>{{#each tags}}{{#unless @first}}, {{/unless}}{{this}}{{/each}}</td></tr>\n' +
    '{{/if}}{{/each}}' +
    '<tr class="total"><td colspan="3">Total</td><td>{{total records}}</td><td></td></tr>\n' +
    '</table>\n';

// The time of work() in ms.
function timed(work) {
    const start = process.hrtime.bigint();
    work();
    return Number(process.hrtime.bigint() - start) / 1e6;
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function main() {
    if (process.argv.length !== 4) {
        console.error('usage: records_handlebars.js DATA OUTPUT');
        process.exitCode = 2;
        return;
    }
    const text = fs.readFileSync(process.argv[2], 'utf8');
    const template = Handlebars.compile(TEMPLATE);
    const loaded = JSON.parse(text);
    fs.writeFileSync(process.argv[3], template(loaded));
    console.log(`version Handlebars ${Handlebars.VERSION}, Node.js ${process.versions.node}`);

    const loadAndRender = () => template(JSON.parse(text));
    const render = () => template(loaded);
    const loadAndRenderTimes = [];
    const renderTimes = [];
    const input = readline.createInterface({input: process.stdin});
    input.on('line', () => {
        timed(loadAndRender);
        loadAndRenderTimes.push(timed(loadAndRender));
        timed(render);
        renderTimes.push(timed(render));
        console.log(`turn ${loadAndRenderTimes.at(-1).toFixed(3)} ${renderTimes.at(-1).toFixed(3)}`);
    });
    input.on('close', () => {
        if (loadAndRenderTimes.length === 0)
            return;
        console.log(`load+render ${median(loadAndRenderTimes).toFixed(3)}`);
        console.log(`render ${median(renderTimes).toFixed(3)}`);
    });
}

main();
