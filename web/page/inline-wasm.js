// Put in the place of fetch() in the single-file page (web/page/build.mjs
// injects it into the bundle): the one request that web/vormex.js makes,
// for vormex.wasm, is answered from the module inlined in the page as
// base64, so that the page makes no request at all, even from a file.
export function fetch(url) {
  const inlined = document.getElementById("vormex-wasm");
  if (!String(url).endsWith("/vormex.wasm") || inlined === null) {
    return Promise.reject(new Error(`the single-file page makes no request (${url})`));
  }
  const text = atob(inlined.textContent.trim());
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return Promise.resolve(new Response(bytes, { headers: { "content-type": "application/wasm" } }));
}
