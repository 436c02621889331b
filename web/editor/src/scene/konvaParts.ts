// The Konva the page draws with: its core and the shapes and filters the editor uses. The full
// package adds some twenty shapes and filters more, which the web view would otherwise parse on
// every start before the first frame. `import Konva from 'konva'` resolves here in the page's
// build (vite.config.ts); its types stay the package's.
import Konva from 'konva/lib/Core';
import 'konva/lib/shapes/Circle';
import 'konva/lib/shapes/Ellipse';
import 'konva/lib/shapes/Image';
import 'konva/lib/shapes/Line';
import 'konva/lib/shapes/Rect';
import 'konva/lib/shapes/Text';
import 'konva/lib/shapes/Transformer';
import { Blur } from 'konva/lib/filters/Blur';
import { Brighten } from 'konva/lib/filters/Brighten';
import { Noise } from 'konva/lib/filters/Noise';
import { Pixelate } from 'konva/lib/filters/Pixelate';
import { RGBA } from 'konva/lib/filters/RGBA';

// Each shape registers itself on the namespace as it loads; the filters are plain functions.
export default Object.assign(Konva, { Filters: { Blur, Brighten, Noise, Pixelate, RGBA } });
