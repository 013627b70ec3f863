// A draft as the program reads it back (its file with any journal of later
// changes applied), compared by a checksum: drafts are megabytes long.

/** FNV-1a over the UTF-16 units, with the length. */
export function checksum(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return `${h >>> 0}:${text.length}`;
}

/** The checksum of draft `id` as the running program reads it, or its failure's text. */
export function storedDraft(app, id) {
  return app.session.executeAsync(
    `const done = arguments[0];
     const sum = ${checksum.toString()};
     window.__vostrelIpc('read_draft', { id: ${JSON.stringify(id)} }).then((t) => done(sum(t)), (e) => done(String(e)));`
  );
}
