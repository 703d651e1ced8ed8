import type { PersonaId } from '../../state';

export interface Persona {
  id: PersonaId;
  label: string;
  description: string;
}

export const PERSONAS: readonly Persona[] = [
  { id: 'pro_sound_designer', label: 'Pro Sound Designer / Sound Editor', description: 'Professional sound design and editing' },
  { id: 'film_video_editor', label: 'Film / Video Editor', description: 'Editing video and film content' },
  { id: 'filmmaker', label: 'Filmmaker', description: 'Creating films and video projects' },
  { id: 'content_creator', label: 'Content Creator', description: 'Making videos, podcasts, or streams' },
  { id: 'composer', label: 'Composer', description: 'Writing music and scores' },
  { id: 'music_producer', label: 'Music Producer', description: 'Producing and creating music' },
  { id: 'hobbyist', label: 'Hobbyist / Enthusiast', description: 'Exploring and learning audio' },
];
