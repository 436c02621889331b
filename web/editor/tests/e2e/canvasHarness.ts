// Bundled on its own for the browser tests: the editor state and its canvas, mounted on a page of
// its own with the runtime, so a test can drive them beside real pointer input.
import Konva from 'konva';
import * as runtime from '../../src/stores/runtime';
import { defaultPreferences } from '../../src/model/bootstrap';
import { AnnotationCanvas } from '../../src/stores/annotationCanvas';
import { CapturePictures } from '../../src/stores/capturePictures';
import { EditorState } from '../../src/stores/editorState';

Object.assign(window, { velmoxKonva: Konva, velmoxCanvas: { ...runtime, defaultPreferences, AnnotationCanvas, CapturePictures, EditorState } });
