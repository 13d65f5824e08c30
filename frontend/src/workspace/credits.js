// Methods installed on DesktopApp (see desktop-app.js).
export default {
};
