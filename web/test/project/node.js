// The Node build's entry: node BUNDLE SOURCE IMAGE round-trips SOURCE,
// writes the image to IMAGE and prints the rest as JSON.
import { readFileSync, writeFileSync } from "node:fs";

import { roundTrip } from "./roundtrip.js";

const [sourcePath, imagePath] = process.argv.slice(2);
const { image, ...rest } = await roundTrip(new Uint8Array(readFileSync(sourcePath)));
writeFileSync(imagePath, image);
console.log(JSON.stringify(rest));
