// The page: a card per chosen file, with its facts from inspect(), and the
// test, decrunch and crunch actions of the package, which run in its
// workers, so the page stays responsive. Results are offered as downloads
// from memory: nothing is sent anywhere.
import { PPERR, TABLES, LEVEL_MAX, LEVEL_MIN, crunch, decrunch, init, inspect, test } from "./vormex.js";

// The module and the worker are read once while the page loads; the worker
// is started from its bytes, so no request follows the load.
const workerBytes = await (await fetch(new URL("./worker.js", import.meta.url))).blob();
await init({ worker: URL.createObjectURL(new Blob([workerBytes], { type: "text/javascript" })) });

// The select's value for the table chosen for each file, and the library's
// name for it.
const AUTO = "auto";

const number = new Intl.NumberFormat("en");
const bytesText = (n) => `${number.format(n)} byte${n === 1 ? "" : "s"}`;

// What a person reads for each result code.
function explain(error) {
  if (error?.name === "AbortError") return "Cancelled.";
  switch (error?.code) {
    case PPERR.NOTPP:
      return "Not a crunched file: it does not begin with PP20.";
    case PPERR.DATA:
      return "Damaged: the crunched data is broken or cut short, so it cannot be decrunched.";
    case PPERR.TOOLARGE:
      return "Too large for the format: a crunched file holds at most 16,777,215 bytes (16 MiB).";
    case PPERR.NOMEM:
      return "Not enough memory in this browser for this file.";
    case PPERR.ABORTED:
      return "Cancelled.";
    case undefined:
      return `Something went wrong: ${error?.message ?? error}`;
    default:
      return `Something went wrong (code ${error.code}): ${error.message}`;
  }
}

// The decrunched file's name: without ".pp", else with ".out", as ppunpack names it.
function decrunchedName(name) {
  return /\.pp$/i.test(name) ? name.slice(0, -3) : `${name}.out`;
}

const list = document.getElementById("list");
const template = document.getElementById("file-card");
let cardCount = 0;

function addFile(file, bytes) {
  const card = template.content.firstElementChild.cloneNode(true);
  const id = `file-${++cardCount}`;
  card.id = id;
  const q = (selector) => card.querySelector(selector);
  q(".name").textContent = file.name;
  q(".size").textContent = bytesText(bytes.length);

  const efficiency = q(".efficiency");
  TABLES.forEach((table, index) => {
    efficiency.add(new Option(`${table.name} (${table.widths.join(" ")})`, String(index)));
  });
  // Not one of the five: files crunched so are read by vormex and by every
  // decoder that takes the widths from the file.
  efficiency.add(new Option("smallest for each file", AUTO));
  efficiency.value = String(TABLES.length - 1);
  const level = q(".level");
  for (let l = LEVEL_MIN; l <= LEVEL_MAX; ++l) level.add(new Option(String(l), String(l)));
  level.value = String(LEVEL_MAX);
  efficiency.setAttribute("aria-describedby", `${id}-name`);
  q(".name").id = `${id}-name`;
  for (const button of card.querySelectorAll("button")) {
    button.setAttribute("aria-describedby", `${id}-name`);
  }

  const status = q(".status");
  const say = (text, kind) => {
    status.textContent = text;
    status.className = `status${kind ? ` ${kind}` : ""}`;
  };

  try {
    const facts = inspect(bytes);
    q(".crunched").textContent = facts.crunched ? "yes" : "no";
    q(".decrunched").textContent = facts.crunched ? bytesText(facts.decrunchedSize) : "—";
    q(".table").textContent = facts.crunched
      ? `${facts.standard ? facts.table : "other"} (${facts.widths.join(" ")})`
      : "—";
  } catch (error) {
    q(".crunched").textContent = "yes, but damaged";
    q(".decrunched").textContent = "—";
    q(".table").textContent = "—";
    say(explain(error), "error");
  }

  let resultUrl = null;
  const offer = (data, name) => {
    if (resultUrl) URL.revokeObjectURL(resultUrl);
    resultUrl = URL.createObjectURL(new Blob([data], { type: "application/octet-stream" }));
    const link = q(".download");
    link.href = resultUrl;
    link.download = name;
    link.textContent = `Download ${name} (${bytesText(data.length)})`;
    q(".result").hidden = false;
  };
  const withdraw = () => {
    q(".result").hidden = true;
    q(".chart").hidden = true;
  };

  q(".test").addEventListener("click", async () => {
    const code = await test(bytes);
    if (code === PPERR.OK) say(`Sound: it decrunches to ${bytesText(inspect(bytes).decrunchedSize)}.`, "ok");
    else say(explain({ code }), "error");
  });

  q(".decrunch").addEventListener("click", async () => {
    withdraw();
    try {
      const out = await decrunch(bytes);
      offer(out, decrunchedName(file.name));
      say(`Decrunched to ${bytesText(out.length)}.`, "ok");
    } catch (error) {
      say(explain(error), "error");
    }
  });

  const work = q(".work");
  const progress = q(".progress");
  const progressLabel = q(".progress-label");
  let controller = null;
  q(".cancel").addEventListener("click", () => controller?.abort());

  q(".crunch").addEventListener("click", async () => {
    const chosen = efficiency.value === AUTO ? AUTO : Number(efficiency.value);
    const chosenLevel = Number(level.value);
    const buttons = card.querySelectorAll(".actions button, .actions select");
    withdraw();
    controller = new AbortController();
    buttons.forEach((b) => (b.disabled = true));
    work.hidden = false;
    q(".cancel").focus();
    // The chosen table first, for the download; then the other standard
    // tables at the same level, for the chart. Sizes by table index, the
    // one chosen for the file last.
    const order = [chosen, ...TABLES.map((_, i) => i).filter((i) => i !== chosen)];
    const sizes = new Array(TABLES.length).fill(null);
    let chosenRow = null;
    try {
      for (let step = 0; step < order.length; ++step) {
        progressLabel.firstChild.textContent =
          step === 0 ? "Crunching " : `Comparing tables (${step + 1} of ${order.length}) `;
        const image = await crunch(bytes, {
          efficiency: order[step],
          level: chosenLevel,
          signal: controller.signal,
          onProgress: (done) => {
            const part = bytes.length ? done / bytes.length : 1;
            progress.value = (step + part) / order.length;
          },
        });
        if (order[step] === AUTO) {
          chosenRow = { name: `smallest (${[...image.slice(4, 8)].join(" ")})`, size: image.length };
        } else {
          sizes[order[step]] = image.length;
        }
        if (step === 0) {
          offer(image, `${file.name}.pp`);
          const how =
            chosen === AUTO
              ? `the table chosen for this file (${[...image.slice(4, 8)].join(" ")})`
              : TABLES[chosen].name;
          say(
            `Crunched to ${bytesText(image.length)} (${((100 * image.length) / Math.max(bytes.length, 1)).toFixed(1)}%) with ${how} at level ${chosenLevel}.`,
            "ok",
          );
        }
      }
      const rows = TABLES.map((table, i) => ({ name: table.name, size: sizes[i] }));
      if (chosenRow !== null) rows.push(chosenRow);
      drawChart(q(".chart"), rows, chosen === AUTO ? rows.length - 1 : chosen, chosenLevel);
    } catch (error) {
      if (chosen === AUTO ? chosenRow === null : sizes[chosen] === null) say(explain(error), "error");
      else say(`${status.textContent} The comparison of the tables was stopped.`, "ok");
    } finally {
      controller = null;
      work.hidden = true;
      progress.value = 0;
      buttons.forEach((b) => (b.disabled = false));
      q(".crunch").focus();
    }
  });

  list.append(card);
}

// Horizontal bars, one per table, the one used darker and named so. Plain
// elements, so that the text keeps its size at any width.
function drawChart(figure, rows, used, level) {
  const bars = figure.querySelector(".bars");
  const sizes = rows.map((row) => row.size);
  const largest = Math.max(...sizes);
  const summary = rows.map((row, i) => `${row.name} ${bytesText(row.size)}${i === used ? " (used)" : ""}`);
  bars.setAttribute("aria-label", `Crunched sizes at level ${level}: ${summary.join(", ")}`);
  bars.replaceChildren(
    ...sizes.map((size, i) => {
      const row = document.createElement("li");
      row.className = i === used ? "used" : "";
      const name = document.createElement("span");
      name.className = "bar-name";
      name.textContent = rows[i].name;
      const track = document.createElement("span");
      track.className = "bar-track";
      const bar = document.createElement("span");
      bar.className = "bar";
      bar.style.width = `${Math.max(1, (100 * size) / largest)}%`;
      track.append(bar);
      const value = document.createElement("span");
      value.className = "bar-value";
      value.textContent = `${number.format(size)}${i === used ? " ◀ used" : ""}`;
      row.append(name, track, value);
      return row;
    }),
  );
  figure.querySelector("figcaption").textContent =
    `Size of the crunched file with each table at level ${level} (bytes; the smaller, the better)`;
  figure.hidden = false;
}

async function addFiles(files) {
  for (const file of files) {
    addFile(file, new Uint8Array(await file.arrayBuffer()));
  }
}

const input = document.getElementById("files");
input.addEventListener("change", async () => {
  await addFiles([...input.files]);
  input.value = "";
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
  await addFiles([...(event.dataTransfer?.files ?? [])]);
});

document.getElementById("loading").textContent = "Ready.";
document.body.dataset.ready = "true";
