// Loads the package for the page. The single file (vormex.html) carries the
// module and the worker inlined as base64; the served page takes the
// module from beside vormex.js and reads the worker once now, so that no
// request follows the load and the worker starts from a blob: URL.
const inlined = (id) => {
  const block = document.getElementById(id);
  if (block === null) return null;
  const text = atob(block.textContent.trim());
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
};

export async function start(init) {
  let worker = inlined("vormex-worker");
  if (worker === null) {
    const url = new URL("./worker.js", import.meta.url);
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url} could not be loaded (${response.status})`);
    worker = await response.arrayBuffer();
  }
  const workerUrl = URL.createObjectURL(new Blob([worker], { type: "text/javascript" }));
  await init({ wasm: inlined("vormex-wasm") ?? undefined, worker: workerUrl });
}
