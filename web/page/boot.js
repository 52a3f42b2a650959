// Runs before the page's module, as a plain script (which browsers run
// from files too), and says in words why the page did not start when it
// does not: its module blocked (a page opened from a file), or the
// decruncher failing to load.
(() => {
  const fromFile = location.protocol === "file:";
  const single = document.documentElement.dataset.build === "single";
  let told = false;
  const tell = (text) => {
    if (told || document.body?.dataset.ready === "true") return;
    told = true;
    const show = () => {
      const status = document.getElementById("loading");
      status.textContent = text;
      status.classList.add("error");
      document.body.dataset.failed = "true";
    };
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", show);
    else show();
  };
  const fileAdvice =
    "open vormex.html beside this file instead (the whole page in one file), " +
    "or serve this folder (for example: python3 -m http.server in it) and open the address it prints.";

  // A script that could not be loaded; error events of elements do not
  // bubble, but they pass the document on the way down.
  document.addEventListener(
    "error",
    (event) => {
      if (!(event.target instanceof HTMLScriptElement)) return;
      tell(
        fromFile && !single
          ? `This page was opened from a file, and the browser blocked its scripts (it runs them only for a page that is served): ${fileAdvice}`
          : `The page's script ${event.target.getAttribute("src")} could not be loaded. Reload the page; if this goes on, the folder may be incomplete.`,
      );
    },
    true,
  );
  const failed = (reason) => {
    const message = reason?.message ?? String(reason);
    if (fromFile && !single) {
      tell(`This page was opened from a file, and the browser refused to load the decruncher from it (${message}): ${fileAdvice}`);
    } else if (/could not be loaded/.test(message)) {
      tell(
        `The decruncher could not be started: one of the page's files is missing (${message}). ` +
          "vormex.js, worker.js and vormex.wasm belong beside index.html, as make web lays them out; or open vormex.html, which holds them all.",
      );
    } else if (reason instanceof WebAssembly.CompileError || /WebAssembly|wasm/i.test(message)) {
      tell(
        `The browser refused to run the decruncher's WebAssembly on this page (${message}). ` +
          "A server that sends its own Content-Security-Policy must allow 'wasm-unsafe-eval' in script-src.",
      );
    } else {
      tell(`The decruncher could not be started (${message}). Reload the page; if this goes on, open vormex.html instead.`);
    }
  };
  window.addEventListener("error", (event) => failed(event.error ?? event.message));
  window.addEventListener("unhandledrejection", (event) => failed(event.reason));
})();
