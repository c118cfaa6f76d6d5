// The TextMate grammars of editors/vscode, tokenized by VS Code's own engine (vscode-textmate
// on vscode-oniguruma): the scopes at chosen places of the fixture are the expected ones. Run
// by textmate_scopes_test.sh, with the source tree as its argument.
'use strict';

const fs = require('fs');
const path = require('path');
const oniguruma = require('vscode-oniguruma');
const textmate = require('vscode-textmate');

const source = process.argv[2];
const syntaxes = path.join(source, 'editors', 'vscode', 'syntaxes');
const grammarFiles = {
  'text.kiv': 'kiv.tmLanguage.json',
  'text.html.kiv': 'kiv-html.tmLanguage.json',
};

// The grammars of the extension; any other (text.html.basic, which VS Code brings) is absent.
function registry() {
  const wasm = fs.readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm')).buffer;
  const onigLib = oniguruma.loadWASM(wasm).then(() => ({
    createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
    createOnigString: (text) => new oniguruma.OnigString(text),
  }));
  return new textmate.Registry({
    onigLib,
    loadGrammar: async (scopeName) => {
      const file = grammarFiles[scopeName];
      if (!file) return null;
      const text = fs.readFileSync(path.join(syntaxes, file), 'utf8');
      return textmate.parseRawGrammar(text, file);
    },
  });
}

// The scopes of each line's tokens, the lines tokenized in order as an editor does.
function tokenize(grammar, lines) {
  let stack = textmate.INITIAL;
  return lines.map((line) => {
    const result = grammar.tokenizeLine(line, stack);
    stack = result.ruleStack;
    return result.tokens;
  });
}

// Each case: a line of the fixture (from 1), a text on it (the place is its first byte, at its
// first occurrence) and the scopes there, the grammar's own scope first.
const K = 'text.kiv';
const tag = [K, 'meta.tag.kiv'];
const string = [...tag, 'string.quoted.double.kiv'];
const expr = [...tag, 'meta.embedded.expression.kiv'];
const embedded = [K, 'meta.embedded.expression.kiv'];
const cases = [
  [1, '<kiv', [...tag, 'punctuation.definition.tag.begin.kiv']],
  [1, 'kiv ', [...tag, 'entity.name.tag.kiv']],
  [1, 'filterblanklines', [...tag, 'entity.other.attribute-name.kiv']],
  [1, '="', [...tag, 'punctuation.separator.key-value.kiv']],
  [1, 'true', string],
  [1, '>', [...tag, 'punctuation.definition.tag.end.kiv']],
  [2, 'Not run', [K, 'comment.block.kiv']],
  [2, '$[hidden]', [K, 'comment.block.kiv']],
  [2, '<if', [K, 'comment.block.kiv']],
  [2, '</comment>', [K, 'comment.block.kiv']],
  [3, 'name', [...tag, 'entity.other.attribute-name.kiv']],
  [3, '$[site]', [...string, 'variable.other.global.kiv', 'punctuation.definition.variable.begin.kiv']],
  [3, 'site]', [...string, 'variable.other.global.kiv']],
  [3, ': #', string],
  [3, '#[page]', [...string, 'variable.other.local.kiv', 'punctuation.definition.variable.begin.kiv']],
  [3, '/>', [...tag, 'punctuation.definition.tag.end.kiv']],
  [4, '<p', [K]],
  [4, 'cls', [K, 'variable.other.global.kiv']],
  [4, ':html', [K, 'variable.other.global.kiv', 'storage.modifier.kiv']],
  [4, 'Hello', [K]],
  [4, 'raw', [K, 'variable.other.global.kiv', 'storage.modifier.kiv']],
  [4, 'name]', [K, 'variable.other.local.kiv']],
  [5, 'expr', [...tag, 'entity.other.attribute-name.kiv']],
  [5, 'length', [...expr, 'support.function.kiv']],
  [5, '#[items]', [...expr, 'variable.other.local.kiv', 'punctuation.definition.variable.begin.kiv']],
  [5, '> 2', [...expr, 'keyword.operator.comparison.kiv']],
  [5, '2 and', [...expr, 'constant.numeric.kiv']],
  [5, 'and', [...expr, 'keyword.operator.logical.kiv']],
  [5, 'not', [...expr, 'keyword.operator.logical.kiv']],
  [5, 'defined', [...expr, 'support.function.kiv']],
  [5, 'x)', [...expr, 'variable.other.global.kiv']],
  [5, 'many', [K]],
  [5, 'elif', [...tag, 'entity.name.tag.kiv']],
  [5, '==', [...expr, 'keyword.operator.comparison.kiv']],
  [5, "'it", [...expr, 'string.quoted.single.kiv', 'punctuation.definition.string.begin.kiv']],
  [5, "''s", [...expr, 'string.quoted.single.kiv', 'constant.character.escape.kiv']],
  [5, 's\'"', [...expr, 'string.quoted.single.kiv']],
  [5, 'else', [...tag, 'entity.name.tag.kiv']],
  [5, 'none', [K]],
  [5, 'if>', [K, 'meta.tag.kiv', 'entity.name.tag.kiv']],
  [6, 'name:url', [K, 'variable.other.global.kiv']],
  [6, '$[= fixed', [...embedded, 'punctuation.section.embedded.begin.kiv']],
  [6, 'fixed', [...embedded, 'support.function.kiv']],
  [6, 'qty', [...embedded, 'variable.other.global.kiv']],
  [6, '*', [...embedded, 'keyword.operator.arithmetic.kiv']],
  [6, '1.5', [...embedded, 'constant.numeric.kiv']],
  [6, ':html]', [...embedded, 'storage.modifier.kiv']],
  [6, ']</a>', [...embedded, 'punctuation.section.embedded.end.kiv']],
  [6, '</a>', [K]],
  [6, "]b'", [...embedded, 'string.quoted.single.kiv']],
  [6, '~', [...embedded, 'keyword.operator.arithmetic.kiv']],
  [6, 'c]', [...embedded, 'variable.other.local.kiv']],
  [6, ']]', [...embedded, 'variable.other.local.kiv', 'punctuation.definition.variable.end.kiv']],
  [6, ']\n', [...embedded, 'punctuation.section.embedded.end.kiv']],
  [7, 'foreach', [...tag, 'entity.name.tag.kiv']],
  [7, 'rows', [...string, 'variable.other.global.kiv']],
  [7, 'empty', [...tag, 'entity.name.tag.kiv']],
  [7, '/>', [...tag, 'punctuation.definition.tag.end.kiv']],
  [8, 'plain', [K]],
  [8, '<ifx>', [K]],
  [8, '<if\tx>', [K]],
  [8, '$x', [K]],
  [8, '#y', [K]],
  [9, 'kiv', [K, 'meta.tag.kiv', 'entity.name.tag.kiv']],
];

// The scopes of the token of tokens that holds the byte at column (from 0).
function scopesAt(tokens, column) {
  const token = tokens.find((t) => t.startIndex <= column && column < t.endIndex);
  return token ? token.scopes : [];
}

async function main() {
  const fixture = fs.readFileSync(path.join(source, 'tests', 'editors', 'syntax.html.kiv'), 'utf8');
  const lines = fixture.split('\n');
  const kiv = await registry().loadGrammar('text.kiv');
  const tokens = tokenize(kiv, lines);
  const failures = [];
  for (const [line, text, expected] of cases) {
    const column = (lines[line - 1] + '\n').indexOf(text);
    if (column < 0) {
      failures.push(`line ${line} has no ${JSON.stringify(text)}`);
      continue;
    }
    const found = scopesAt(tokens[line - 1], column);
    if (JSON.stringify(found) !== JSON.stringify(expected))
      failures.push(`line ${line} column ${column + 1} (${JSON.stringify(text)}): ` +
                    `${found.join(' ')}, not ${expected.join(' ')}`);
  }

  // The HTML grammar holds the kiv items under its own scope, where VS Code's HTML is absent.
  const html = await registry().loadGrammar('text.html.kiv');
  const htmlTokens = tokenize(html, ['<p>$[who:raw] <if expr="a">x</if></p>'])[0];
  const htmlCases = [
    [3, ['text.html.kiv', 'variable.other.global.kiv', 'punctuation.definition.variable.begin.kiv']],
    [10, ['text.html.kiv', 'variable.other.global.kiv', 'storage.modifier.kiv']],
    [19, ['text.html.kiv', 'meta.tag.kiv', 'entity.other.attribute-name.kiv']],
    [24, ['text.html.kiv', 'meta.tag.kiv', 'meta.embedded.expression.kiv', 'variable.other.global.kiv']],
  ];
  for (const [column, expected] of htmlCases) {
    const found = scopesAt(htmlTokens, column);
    if (JSON.stringify(found) !== JSON.stringify(expected))
      failures.push(`HTML column ${column + 1}: ${found.join(' ')}, not ${expected.join(' ')}`);
  }

  if (failures.length > 0) {
    console.error(failures.join('\n'));
    process.exit(1);
  }
  console.log(`${cases.length + htmlCases.length} places of the grammars have their scopes`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
