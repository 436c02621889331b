// Bundled on its own for the browser tests: the page's runtime with its operations on window.
import * as runtime from '../../src/stores/runtime';
import { previewBootstrap } from '../../src/model/bootstrap';
import { DocumentCache } from '../../src/stores/documentCache';

Object.assign(window, { velmoxHarness: { ...runtime, previewBootstrap, DocumentCache } });
