
var player = new Player({
  file: "/media/s2/index.m3u8",
  autostart: false
});
