import './style.css';
import { startPage } from './workspace/frame.js';
import { pageGlobal } from './workspace/page-global.js';

document.addEventListener('DOMContentLoaded', () => {
  window.app = pageGlobal(startPage());
});
