#!/usr/bin/env node
// The records table with Handlebars, timed for kiv_records.
//
// Usage: records_handlebars.js DATA RUNS OUTPUT
//
// Reads the JSON text of DATA before any timer, compiles the template (Handlebars escapes
// every {{value}}) and renders it once, then times RUNS times JSON.parse of the text and the
// render, and RUNS times the render alone of data parsed once, each with
// process.hrtime.bigint (wall time), in turns. Writes the table of the first render to OUTPUT
// and prints the versions, then the medians in ms, one a line:
//     version Handlebars V, Node.js V
//     load+render MS
//     render MS
// Exits with status 3 when Handlebars is not installed (npm ci in bench/).
'use strict';

const fs = require('fs');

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

function milliseconds(start, end) {
    return Number(end - start) / 1e6;
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

function main() {
    if (process.argv.length !== 5) {
        console.error('usage: records_handlebars.js DATA RUNS OUTPUT');
        return 2;
    }
    const text = fs.readFileSync(process.argv[2], 'utf8');
    const runs = Number(process.argv[3]);
    const template = Handlebars.compile(TEMPLATE);
    const loaded = JSON.parse(text);
    fs.writeFileSync(process.argv[4], template(loaded));

    const loadAndRender = [];
    const render = [];
    for (let run = 0; run < runs; ++run) {
        let start = process.hrtime.bigint();
        template(JSON.parse(text));
        loadAndRender.push(milliseconds(start, process.hrtime.bigint()));
        start = process.hrtime.bigint();
        template(loaded);
        render.push(milliseconds(start, process.hrtime.bigint()));
    }
    console.log(`version Handlebars ${Handlebars.VERSION}, Node.js ${process.versions.node}`);
    console.log(`load+render ${median(loadAndRender).toFixed(3)}`);
    console.log(`render ${median(render).toFixed(3)}`);
    return 0;
}

process.exitCode = main();
