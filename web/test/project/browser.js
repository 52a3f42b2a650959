// The browser build's entry: the page's source.bin, round-tripped; the
// answer is left on window.result for the test to read.
import { roundTrip } from "./roundtrip.js";

try {
  const source = new Uint8Array(await (await fetch("source.bin")).arrayBuffer());
  const { image, ...rest } = await roundTrip(source);
  window.result = { ...rest, image: Array.from(image) };
} catch (error) {
  window.result = { error: String(error?.stack ?? error) };
}
