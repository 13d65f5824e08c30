import './style.css';
import { DesktopApp } from './workspace/desktop-app.js';

document.addEventListener('DOMContentLoaded', () => {
  window.app = new DesktopApp();
});
