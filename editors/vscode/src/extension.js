// extension.js - Pellux diagnostics in VS Code: each Pellux document is checked by
// pellux-check as it changes (after a pause in typing) and when it opens, and its findings
// are shown as diagnostics, red for errors and yellow for warnings. No language server:
// the checker reads the text on standard input. The setting pellux.checkerPath names it.
'use strict';

const vscode = require('vscode');
const { spawn } = require('child_process');
const { readFindings, runChecker, debouncer } = require('./check');

const PAUSE_MS = 300;

function activate(context) {
  const diagnostics = vscode.languages.createDiagnosticCollection('pellux');
  const documents = new Map();  // uri string -> document
  const checks = new Map();     // uri string -> number of the latest check started

  async function check(key) {
    const doc = documents.get(key);
    if (!doc) return;
    const started = (checks.get(key) || 0) + 1;
    checks.set(key, started);
    const checker = vscode.workspace.getConfiguration('pellux').get('checkerPath') || 'pellux-check';
    const text = doc.getText();
    let found;
    try {
      const lines = text.split(/\r?\n/);
      found = readFindings(await runChecker(spawn, checker, doc.fileName, text), lines);
    } catch (e) {
      if (checks.get(key) === started) diagnostics.delete(doc.uri);
      vscode.window.setStatusBarMessage(`Pellux: ${e.message}`, 5000);
      return;
    }
    if (checks.get(key) !== started || !documents.has(key)) return;  // a later check wins
    diagnostics.set(doc.uri, found.map((f) => {
      const range = new vscode.Range(f.line, f.start, f.line, f.end);
      const severity = f.severity === 'error'
        ? vscode.DiagnosticSeverity.Error : vscode.DiagnosticSeverity.Warning;
      const d = new vscode.Diagnostic(range, f.message, severity);
      d.source = 'pellux-check';
      return d;
    }));
  }

  const pause = debouncer(check, PAUSE_MS);
  const watch = (doc, now) => {
    if (doc.languageId !== 'pellux') return;
    const key = doc.uri.toString();
    documents.set(key, doc);
    if (now) check(key); else pause.schedule(key);
  };
  context.subscriptions.push(
    diagnostics,
    vscode.workspace.onDidOpenTextDocument((doc) => watch(doc, true)),
    vscode.workspace.onDidChangeTextDocument((e) => watch(e.document, false)),
    vscode.workspace.onDidCloseTextDocument((doc) => {
      const key = doc.uri.toString();
      pause.cancel(key);
      documents.delete(key);
      diagnostics.delete(doc.uri);
    }),
    vscode.workspace.onDidChangeConfiguration((e) => {
      if (e.affectsConfiguration('pellux.checkerPath')) documents.forEach((_, key) => check(key));
    }));
  vscode.workspace.textDocuments.forEach((doc) => watch(doc, true));
}

function deactivate() {}

module.exports = { activate, deactivate };
