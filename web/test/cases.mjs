// cases.mjs - programs that the web build must run exactly as the native one: the same
// standard output, standard error and exit status, and the same folder afterwards. Each
// case is one or more programs run in turn in one folder, which starts with `files`.
// The browser test runs them in the page, the host test in Node; both compare with the
// native interpreter, so no expected output is written down here.
const enc = (text) => new TextEncoder().encode(text);
const big = (n) => 'x'.repeat(n);

export const CASES = [
  { what: 'output', programs: ['say("Hello!")\nsay(42)\nsay(t)\nsay("tab\\there, \\"quoted\\"")\n'] },
  { what: 'an error on line 3', programs: ['say("before")\n\nsay(nobody)\nsay("never")\n'] },
  { what: 'captures', programs: ['say("shout") -> word\nsay(word)\nset(n, 41)\nincrement(n)\nsay(n)\nfile_exists("x") -> e\nsay(e)\n'] },
  {
    what: 'files written, read and copied',
    programs: ['write_file("note.txt", "first\\nsecond")\nread_file("note.txt")\nread_file("note.txt") -> n\ncopy_file("note.txt", "copy.txt")\nrename_file("copy.txt", "moved.txt")\nfile_exists("moved.txt")\nsay(n)\n'],
  },
  { what: 'files replaced', files: { 'a.txt': 'old text', 'b.txt': 'old copy', d: null }, programs: ['write_file("a.txt", "new")\ncopy_file("a.txt", "b.txt")\ncopy_file("a.txt", "d/c.txt")\nread_file("b.txt")\n'] },
  { what: 'a folder created', programs: ['create_folder("out")\ncreate_folder("out")\nwrite_file("out/a.txt", "a")\ncreate_folder("out/a.txt")\nfile_exists("out")\n'] },
  { what: 'the store across two runs', programs: ['store(count, 1)\nstore(name, "two words")\n', 'get(count) -> c\nincrement(c)\nstore(count, c)\nget(count)\nget(name)\nget(nothing)\n'] },
  { what: 'stop', programs: ['say(1)\nstop()\nsay(2)\n'] },
  { what: 'imports and an unknown command', programs: ['import(core)\nimport(files)\n# comment\nshout("x")\n'] },
  { what: 'a missing file', programs: ['read_file("missing.txt")\n'] },
  { what: 'a folder written as a file', files: { d: null }, programs: ['write_file("d", "x")\n'] },
  { what: 'a file used as a folder', files: { 'f.txt': 'f' }, programs: ['write_file("f.txt/x", "x")\n'] },
  { what: 'a folder read as a file', files: { d: null }, programs: ['say(1)\nread_file("d")\nsay(2)\n'] },
  { what: 'a folder copied', files: { d: null }, programs: ['copy_file("d", "e")\n'] },
  { what: 'a file copied onto itself', files: { 'a.txt': 'keep me' }, programs: ['copy_file("a.txt", "./a.txt")\n'] },
  { what: 'a rename of a missing file', programs: ['rename_file("nope", "x")\n'] },
  { what: 'a folder renamed into itself', files: { d: null }, programs: ['rename_file("d", "d/e")\n'] },
  { what: 'a folder renamed over a full one', files: { a: null, 'b/c': 'c' }, programs: ['rename_file("a", "b")\n'] },
  { what: 'a file renamed over a folder', files: { 'a.txt': 'a', b: null }, programs: ['rename_file("a.txt", "b")\n'] },
  { what: 'a name of 256 bytes', programs: [`write_file("${big(256)}", "x")\n`, `file_exists("${big(255)}")\nwrite_file("${big(255)}", "y")\n`] },
  { what: 'a file too large to capture', files: { 'big.txt': big(4095) }, programs: ['read_file("big.txt") -> b\n'] },
  { what: 'a file with a NUL byte', files: { 'nul.bin': enc('a\0b') }, programs: ['read_file("nul.bin")\nread_file("nul.bin") -> v\n'] },
  { what: 'output of 300 KB', files: { 'big.txt': big(300000) }, programs: ['read_file("big.txt")\ncopy_file("big.txt", "big2.txt")\nsay("done")\n'] },
  { what: 'a store that is a folder', files: { '.pellux_store.json': null }, programs: ['store(k, 1)\n'] },
  // Paths walked one component at a time, as the kernel walks them.
  { what: '".." after a missing name', files: { 'f.txt': 'f' }, programs: ['read_file("nope/../f.txt")\n'] },
  { what: '".." after a file', files: { 'f.txt': 'f' }, programs: ['file_exists("f.txt/.")\nfile_exists("f.txt/..")\nread_file("f.txt/../f.txt")\n'] },
  { what: 'a "/" after a name that is no folder', files: { 'f.txt': 'f' }, programs: ['file_exists("f.txt/")\nwrite_file("new.txt/", "x")\n'] },
  { what: 'a "/" after a file written', files: { 'f.txt': 'f' }, programs: ['write_file("f.txt/", "x")\n'] },
  { what: 'the empty path', files: { d: null }, programs: ['file_exists("")\ncreate_folder("")\n', 'read_file("")\n', 'write_file("", "x")\n', 'copy_file("d", "")\n'] },
  { what: '"." and ".." renamed', files: { d: null }, programs: ['rename_file(".", "x")\n', 'rename_file("d/..", "x")\n', 'rename_file("d", ".")\n'] },
  { what: 'a folder renamed over the folder it is in', files: { 'a/b': null }, programs: ['rename_file("a/b", "a")\n'] },
  { what: 'a long name in a missing folder', programs: [`write_file("nope/${big(256)}", "x")\n`, `create_folder("d")\nrename_file("d", "${big(256)}/x")\n`] },
  { what: 'a folder made with "." and ".." and "/"', files: { d: null }, programs: ['create_folder(".")\ncreate_folder("d/..")\ncreate_folder("new/")\ncreate_folder("d/./e//")\nfile_exists("d/e")\n'] },
  { what: 'a number too small to hold exactly', programs: ['set(v, 0x1p-1074)\nsay(v)\nset(v, 4.9e-324)\n'] },
  { what: 'UTF-8 names and values', programs: ['write_file("café.txt", "naïve ünïcode")\nread_file("café.txt")\nstore(k, "日本")\nget(k)\n'] },
];

// A case's starting folder as a Map: text or bytes for a file, null for a folder.
export function startFolder(c) {
  const folder = new Map();
  for (const [path, value] of Object.entries(c.files ?? {})) {
    folder.set(path, value === null ? null : typeof value === 'string' ? enc(value) : value);
  }
  return folder;
}
