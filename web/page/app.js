// The page: a card per chosen or dropped file (card.js), the crunches'
// queue under a memory budget (queue.js), Escape to cancel, and "download
// all" as one zip. Everything happens in this page; results are offered as
// downloads from memory and nothing is sent anywhere. boot.js tells in
// words when this module does not start.
import { zipSync } from "fflate";

import * as lib from "./vormex.js";
import { failedCard, fileCard } from "./card.js";
import { droppedRoots, walk } from "./entries.js";
import { createQueue } from "./queue.js";
import { start } from "./start.js";

await start(lib.init);

const GiB = 2 ** 30;
// A quarter of the memory the browser admits to (which it rounds down and
// caps at 8 GiB), at most 1 GiB; 1 GiB where it tells nothing.
const budget = Math.min(GiB, ((navigator.deviceMemory ?? 4) * GiB) / 4);
const slots = Math.max(1, navigator.hardwareConcurrency || 1);
const queue = createQueue({ budget, slots });

const list = document.getElementById("list");
const fileTemplate = document.getElementById("file-card");
const failedTemplate = document.getElementById("failed-card");
const downloadAll = document.getElementById("download-all");
const input = document.getElementById("files");
const folder = document.getElementById("folder");
const cards = [];

const limits = document.getElementById("limits");
const budgetText = budget % GiB === 0 ? `${budget / GiB} GiB` : `${Math.round(budget / 2 ** 20)} MiB`;
limits.dataset.budget = String(budget);
limits.textContent =
  `Crunches run at most ${slots} at a time and within ${budgetText} of memory; the others wait their ` +
  `turn. Each is counted by the memory that the cruncher states for its file's size and level, its ` +
  `copies of the file and the result, and its worker's own; each result offered for download counts ` +
  `until it is removed or replaced, and once the results fill the budget, crunches run one at a time. ` +
  `Decrunches, tests and the browser's own memory are outside it.`;

const showDownloadAll = () => {
  const results = cards.filter((c) => c.result() !== null).length;
  downloadAll.hidden = results === 0;
  downloadAll.textContent = `Download all results (${results} in one zip)`;
};

function removeCard(handle) {
  const at = cards.indexOf(handle);
  if (at < 0) return;
  cards.splice(at, 1);
  handle.element.remove();
  const next = cards[at] ?? cards[at - 1];
  (next?.element.querySelector(".remove") ?? input).focus();
  showDownloadAll();
}

const env = { lib, queue, template: fileTemplate, onRemove: removeCard, onResult: showDownloadAll };

function add(found) {
  const handle = found.failed
    ? failedCard(failedTemplate, found.failed, removeCard)
    : fileCard(found.file, found.path, env);
  cards.push(handle);
  list.append(handle.element);
}

input.addEventListener("change", async () => {
  await walk([...input.files].map((file) => ({ file })), add);
  input.value = "";
});
folder.addEventListener("change", async () => {
  await walk([...folder.files].map((file) => ({ file })), add);
  folder.value = "";
});

const drop = document.getElementById("drop");
document.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
document.addEventListener("dragleave", (event) => {
  if (event.relatedTarget === null) drop.classList.remove("over");
});
document.addEventListener("drop", async (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  await walk(droppedRoots(event.dataTransfer), add);
});

// Escape cancels the job of the card that holds the focus, else the one
// started last.
document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  const focused = cards.find((c) => c.element.contains(document.activeElement));
  if (focused?.cancel()) return;
  const running = cards.filter((c) => c.startedAt !== null).sort((a, b) => b.startedAt - a.startedAt);
  running[0]?.cancel();
});

// One zip of every card's result; names taken twice get " (2)" and so on.
downloadAll.addEventListener("click", async () => {
  const entries = {};
  for (const card of cards) {
    const result = card.result();
    if (result === null) continue;
    let name = result.name;
    for (let n = 2; name in entries; ++n) name = result.name.replace(/(\.[^.]*)?$/, (ext) => ` (${n})${ext}`);
    entries[name] = [new Uint8Array(await result.blob.arrayBuffer()), { level: 0 }];
  }
  const url = URL.createObjectURL(new Blob([zipSync(entries)], { type: "application/zip" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = "vormex-results.zip";
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
});

document.getElementById("loading").textContent = "Ready.";
document.body.dataset.ready = "true";
