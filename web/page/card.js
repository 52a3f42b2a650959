// One card per chosen file: its facts from the file's two ends, and the
// test, decrunch and crunch actions, which the package runs in its workers.
// A file is read whole only when an action needs its bytes, and let go when
// the action ends. Crunches wait in the page's queue for memory, where the
// card's result is counted while it is offered.
import { unreadable } from "./entries.js";

// The select's value for the table chosen for each file, and the library's
// name for it.
const AUTO = "auto";

// A worker's own memory beside its module's heap: its thread and script
// heap (about 3 MiB in Chromium) and the module's stack and data.
const WORKER_BASE = 8 << 20;

// What a crunch of `size` bytes with `options` holds while it runs: the
// library's working memory (crunchMemory, on the threads the crunch asks
// for), the source twice (read from the file, which goes to the worker, and
// its copy in the module), the image twice (in the module, and copied out
// to the page) and the worker's own.
const crunchCost = (lib, size, options) =>
  lib.crunchMemory(size, options.level, options.threads ?? 1) + 2 * size + 2 * lib.crunchBound(size) + WORKER_BASE;

const number = new Intl.NumberFormat("en");
export const bytesText = (n) => `${number.format(n)} byte${n === 1 ? "" : "s"}`;

// The image's size against the source's, as ppcrunch shows it: "---" for
// an empty source.
const ratioText = (image, source) => (source === 0 ? "---" : `${((100 * image) / source).toFixed(1)}%`);

// The decrunched file's name: without ".pp", else with ".out", as ppunpack names it.
function decrunchedName(name) {
  return /\.pp$/i.test(name) ? name.slice(0, -3) : `${name}.out`;
}

// What a person reads for each result code.
export function explain(error, PPERR) {
  if (error?.name === "AbortError") return "Cancelled.";
  // A file that could not be read (DOMException's own legacy codes are not
  // the library's).
  if (error instanceof DOMException) return unreadable(error);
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
      if (/worker/i.test(error?.message ?? "")) {
        return `The crunching worker could not run (${error.message}). A page served with its own Content-Security-Policy must allow workers from blob: (worker-src blob:) and WebAssembly ('wasm-unsafe-eval').`;
      }
      return `Something went wrong: ${error?.message ?? error}`;
    default:
      return `Something went wrong (code ${error.code}): ${error.message}`;
  }
}

let cardCount = 0;

// A card for a file that could not be reached, with the reason.
export function failedCard(template, failed, onRemove) {
  const card = template.content.firstElementChild.cloneNode(true);
  const id = `file-${++cardCount}`;
  card.id = id;
  card.querySelector(".name").textContent = failed.name;
  card.querySelector(".name").id = `${id}-name`;
  card.querySelector(".status").textContent = failed.reason;
  const handle = { element: card, result: () => null, cancel: () => false, startedAt: null };
  const remove = card.querySelector(".remove");
  remove.setAttribute("aria-describedby", `${id}-name`);
  remove.addEventListener("click", () => onRemove(handle));
  return handle;
}

// env: { lib (the package's exports), queue, template, onRemove(handle),
// onResult() }.
export function fileCard(file, path, env) {
  const { PPERR, TABLES, LEVEL_MAX, LEVEL_MIN, MAX_DECRUNCHED_SIZE, crunch, decrunch, inspect, test } = env.lib;
  const card = env.template.content.firstElementChild.cloneNode(true);
  const id = `file-${++cardCount}`;
  card.id = id;
  const q = (selector) => card.querySelector(selector);
  q(".name").textContent = path;
  q(".name").id = `${id}-name`;
  q(".size").textContent = bytesText(file.size);
  for (const span of card.querySelectorAll(".for-name")) span.textContent = ` for ${path}`;

  const efficiency = q(".efficiency");
  TABLES.forEach((table, index) => {
    efficiency.add(new Option(`${table.name} (${table.widths.join(" ")})`, String(index)));
  });
  efficiency.add(new Option("smallest for each file", AUTO));
  efficiency.value = String(TABLES.length - 1);
  const note = q(".table-note");
  note.id = `${id}-note`;
  efficiency.addEventListener("change", () => {
    note.hidden = efficiency.value !== AUTO;
    if (note.hidden) efficiency.removeAttribute("aria-describedby");
    else efficiency.setAttribute("aria-describedby", note.id);
  });
  const level = q(".level");
  for (let l = LEVEL_MIN; l <= LEVEL_MAX; ++l) level.add(new Option(String(l), String(l)));
  level.value = String(LEVEL_MAX);
  for (const button of card.querySelectorAll("button")) {
    button.setAttribute("aria-describedby", `${id}-name`);
  }

  const status = q(".status");
  const say = (text, kind) => {
    status.textContent = text;
    status.className = `status${kind ? ` ${kind}` : ""}`;
  };
  const explainError = (error) => explain(error, PPERR);

  // The header's facts, from the file's two ends; `damaged` is the error
  // of a file that begins with PP20 and cannot be one.
  let facts = null;
  // An empty slice is not read, so an empty file is read whole: what the
  // browser gives for a broken link or a folder shows itself so.
  const reachable = file.size === 0 ? file.arrayBuffer() : Promise.resolve();
  const factsRead = reachable.then(() => inspect(file)).then(
    (answer) => {
      facts = answer;
      showFacts();
    },
    (error) => {
      if (error instanceof DOMException || error?.code === undefined) {
        facts = { unreadable: unreadable(error) };
        for (const field of [".crunched", ".decrunched", ".table"]) q(field).textContent = "—";
        say(facts.unreadable, "error");
        card.dataset.facts = "read";
        return;
      }
      facts = { crunched: false, damaged: error };
      showFacts();
    },
  );
  function showFacts() {
    q(".crunched").textContent = facts.crunched ? "yes" : facts.damaged ? "yes, but damaged" : "no";
    q(".decrunched").textContent = facts.crunched ? bytesText(facts.decrunchedSize) : "—";
    q(".table").textContent = facts.crunched
      ? `${facts.standard ? facts.table : "other"} (${facts.widths.join(" ")})`
      : "—";
    if (facts.damaged) say(explainError(facts.damaged), "error");
    card.dataset.facts = "read";
  }

  // The result offered for download, held in the queue's count of memory
  // until it is let go.
  let result = null;
  let resultUrl = null;
  let letGo = () => {};
  const drop = () => {
    if (resultUrl) URL.revokeObjectURL(resultUrl);
    resultUrl = null;
    result = null;
    letGo();
  };
  const offer = (data, name) => {
    drop();
    const blob = new Blob([data], { type: "application/octet-stream" });
    result = { name, blob };
    letGo = env.queue.hold(blob.size);
    resultUrl = URL.createObjectURL(blob);
    const link = q(".download");
    link.href = resultUrl;
    link.download = name;
    link.textContent = `Download ${name} (${bytesText(data.length)})`;
    q(".result").hidden = false;
    env.onResult();
  };
  const withdraw = () => {
    drop();
    env.onResult();
    q(".result").hidden = true;
    q(".compare").hidden = true;
    q(".chart").hidden = true;
    q(".again").hidden = true;
  };

  // Whether the file may be decrunched, with the reason said when not.
  const decrunchable = async () => {
    await factsRead;
    if (facts.unreadable) say(facts.unreadable, "error");
    else if (facts.damaged) say(explainError(facts.damaged), "error");
    else if (!facts.crunched) say(explainError({ code: PPERR.NOTPP }), "error");
    else return true;
    return false;
  };

  q(".test").addEventListener("click", async () => {
    say("");
    if (!(await decrunchable())) return;
    try {
      const code = await test(file);
      if (code === PPERR.OK) say(`Sound: it decrunches to ${bytesText(facts.decrunchedSize)}.`, "ok");
      else say(explainError({ code }), "error");
    } catch (error) {
      say(explainError(error), "error");
    }
  });

  q(".decrunch").addEventListener("click", async () => {
    withdraw();
    say("");
    if (!(await decrunchable())) return;
    try {
      const out = await decrunch(file);
      offer(out, decrunchedName(file.name));
      say(`Decrunched to ${bytesText(out.length)}.`, "ok");
    } catch (error) {
      say(explainError(error), "error");
    }
  });

  const work = q(".work");
  const progress = q(".progress");
  const progressLabel = q(".progress-label");
  const controls = card.querySelectorAll(".actions button, .actions select, .again button, .compare");
  let controller = null;
  const handle = { element: card, result: () => result, startedAt: null };
  handle.cancel = () => {
    if (controller === null) return false;
    controller.abort();
    return true;
  };

  // Runs `steps` (given the signal) with the card busy: its controls off,
  // the progress and Cancel shown.
  const busy = async (steps) => {
    controller = new AbortController();
    handle.startedAt = performance.now();
    controls.forEach((c) => (c.disabled = true));
    work.hidden = false;
    progress.value = 0;
    q(".cancel").focus();
    try {
      await steps(controller.signal);
    } finally {
      const cancelHadFocus = document.activeElement === q(".cancel");
      controller = null;
      handle.startedAt = null;
      work.hidden = true;
      progress.value = 0;
      controls.forEach((c) => (c.disabled = false));
      if (cancelHadFocus) q(".crunch").focus();
    }
  };
  q(".cancel").addEventListener("click", () => controller?.abort());
  const label = (text) => (progressLabel.firstChild.textContent = `${text} `);

  // One crunch through the queue; the source is read when its turn comes,
  // and keep(image), when given, takes the image before the job's memory is
  // let go.
  const queuedCrunch = (options, signal, onFraction, keep) =>
    env.queue.run(
      crunchCost(env.lib, file.size, options),
      async () => {
        const image = await crunch(file, {
          ...options,
          signal,
          onProgress: (done) => onFraction(file.size ? done / file.size : 1),
        });
        keep?.(image);
        return image;
      },
      { signal, onWait: (ahead) => label(`Waiting for memory (${ahead === 0 ? "next" : `${ahead} ahead`})`) },
    );

  let crunched = null;
  const startCrunch = () =>
    busy(async (signal) => {
      const chosen = efficiency.value === AUTO ? AUTO : Number(efficiency.value);
      const chosenLevel = Number(level.value);
      label("Crunching");
      try {
        const image = await queuedCrunch(
          { efficiency: chosen, level: chosenLevel },
          signal,
          (fraction) => {
            label("Crunching");
            progress.value = fraction;
          },
          (kept) => offer(kept, `${file.name}.pp`),
        );
        const widths = [...image.slice(4, 8)].join(" ");
        crunched = { chosen, level: chosenLevel, size: image.length, widths };
        const how = chosen === AUTO ? `the table chosen for this file (${widths})` : TABLES[chosen].name;
        say(
          `Crunched to ${bytesText(image.length)} (${ratioText(image.length, file.size)}) with ${how} at level ${chosenLevel}.`,
          "ok",
        );
        q(".compare").hidden = false;
      } catch (error) {
        say(explainError(error), "error");
      }
    });

  q(".crunch").addEventListener("click", async () => {
    withdraw();
    say("");
    await factsRead;
    if (facts.unreadable) return say(facts.unreadable, "error");
    if (facts.crunched || facts.damaged) {
      say("Already crunched: it begins with PP20, and ppcrunch refuses it too (“already crunched; -f crunches it again”).", "error");
      q(".again").hidden = false;
      return;
    }
    if (file.size > MAX_DECRUNCHED_SIZE) return say(explainError({ code: PPERR.TOOLARGE }), "error");
    await startCrunch();
  });
  q(".crunch-again").addEventListener("click", async () => {
    withdraw();
    if (file.size > MAX_DECRUNCHED_SIZE) return say(explainError({ code: PPERR.TOOLARGE }), "error");
    await startCrunch();
  });

  // The other standard tables at the crunch's level, for the chart; the
  // download stays offered meanwhile.
  q(".compare").addEventListener("click", () =>
    busy(async (signal) => {
      const { chosen, level: chosenLevel, size, widths } = crunched;
      const others = TABLES.map((_, i) => i).filter((i) => i !== chosen);
      const sizes = TABLES.map((_, i) => (i === chosen ? size : null));
      try {
        for (const [step, table] of others.entries()) {
          label(`Comparing tables (${step + 1} of ${others.length})`);
          const image = await queuedCrunch({ efficiency: table, level: chosenLevel }, signal, (fraction) => {
            label(`Comparing tables (${step + 1} of ${others.length})`);
            progress.value = (step + fraction) / others.length;
          });
          sizes[table] = image.length;
        }
        const rows = TABLES.map((table, i) => ({ name: table.name, size: sizes[i] }));
        if (chosen === AUTO) rows.push({ name: `smallest (${widths})`, size });
        drawChart(q(".chart"), rows, chosen === AUTO ? rows.length - 1 : chosen, chosenLevel);
        q(".compare").hidden = true;
      } catch (error) {
        const reason = error?.name === "AbortError" ? "was stopped." : `failed: ${explainError(error)}`;
        say(`${status.textContent.replace(/ The comparison.*$/, "")} The comparison of the tables ${reason}`, "ok");
      }
    }),
  );

  const remove = q(".remove");
  remove.addEventListener("click", () => {
    controller?.abort();
    drop();
    env.onRemove(handle);
  });
  return handle;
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
