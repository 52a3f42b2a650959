// What each build of the test project runs: crunch `source` with the good
// table at level 5, decrunch it back, and say what came out.
import { crunch, decrunch, inspect, test } from "vormex";

export async function roundTrip(source) {
  const image = await crunch(source, { efficiency: "good", level: 5 });
  const back = await decrunch(image);
  return {
    image,
    same: back.length === source.length && back.every((byte, i) => byte === source[i]),
    table: inspect(image).table,
    verdict: await test(image),
  };
}
