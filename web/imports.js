// The functions the module imports from JavaScript. vormex.wasm is given
// them by web/package/core.js at instantiation, so this body is only for
// emcc's link check there; vormex-threads.mjs, emscripten's loader, holds
// this one, which asks the package's hook that its caller set on the
// loader's Module.
mergeInto(LibraryManager.library, {
  vx_progress: function (bytesDone) {
    return Module["vxProgress"](bytesDone);
  },
});
