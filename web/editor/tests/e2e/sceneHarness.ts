// Bundled on its own for the browser tests: Konva and the annotation scene on window.
import Konva from 'konva';
import * as document from '../../src/model/annotationDocument';
import * as nodes from '../../src/scene/annotationNodes';
import { annotationPalette, DEFAULT_ANNOTATION_PALETTE } from '../../src/scene/annotationPalette';
import { PictureLoader } from '../../src/scene/pictureLoader';

Object.assign(window, { velmoxScene: { Konva, ...document, ...nodes, annotationPalette, DEFAULT_ANNOTATION_PALETTE, PictureLoader } });
