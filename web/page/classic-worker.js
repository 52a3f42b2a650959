// Put in the place of Worker in the single-file page's bundle
// (web/page/build.mjs injects it). A page opened from a file has an opaque
// origin, and Chromium starts no module worker for it, not even from a
// blob: URL; the package's worker bundle imports and exports nothing, so
// the single file starts it as a classic worker.
export class Worker extends globalThis.Worker {
  constructor(url, options = {}) {
    super(url, { ...options, type: "classic" });
  }
}
